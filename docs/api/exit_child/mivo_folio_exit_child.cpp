// A small application for the process-exit tests of the document library:
// it loads libMivoFolio.so, starts it, starts one request and then ends the
// process with exit() while the request is still out, without a shutdown.
//
// Usage: mivo_folio_exit_child LIBRARY FOLDER APP_ID KIND FILE [uninit]
//    or: mivo_folio_exit_child list-files (ListInheritedFiles)
//   KIND: init (the start-up's own fetch is the request), load, cache,
//   upload (of FILE); fork: once started, a forked child ends with exit()
//   and is waited for ("forked 0 STATUS", see ForkAChildThatExits; with
//   "uninit" the child runs the application's exit handler too);
//   blocked: the process ends while a load callback waits for a lock the
//   exiting thread holds; exec: while a load is out, a forked child runs
//   this program as "list-files" (ListInheritedFiles). With "uninit" the
//   application shuts the library down from an exit handler of its own.
// Standard output, one line each: "issued" once the request is out, every
// callback as "NAME SEQ ERROR", "late" from the last exit handler, which
// runs after every library's exit-time clean-up. Standard input: one line
// before exit() is called and one in the last handler, so the test can let
// a held reply arrive while the process is ending.
#include <dirent.h>
#include <dlfcn.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "include/mivo_folio.h"

namespace {

std::atomic<int> g_init_error{1};
// Set in a child forked by this program: its exit talks to nobody.
bool g_forked_child = false;
// "blocked": held by the main thread to the end; the load callback waits
// for it.
std::mutex g_held_by_main;
std::atomic<bool> g_block_in_load{false};
std::atomic<bool> g_load_entered{false};

void Say(const char* name, unsigned seq, int error) {
  char line[96];
  const int length = snprintf(line, sizeof(line), "%s %u %d\n", name, seq, error);
  if (write(1, line, static_cast<size_t>(length)) < 0) {
  }
}

void WaitForLine() {
  char c = 0;
  while (read(0, &c, 1) == 1 && c != '\n') {
  }
}

// Registered before the library is loaded, so it runs after the exit-time
// clean-up of every library the document library uses.
void LastExitHandler() {
  if (g_forked_child) return;
  Say("late", 0, 0);
  WaitForLine();
  // Time for a reply let through now to reach the library's threads.
  std::this_thread::sleep_for(std::chrono::seconds(3));
}

void (*g_uninit)() = nullptr;
void UninitAtExit() { g_uninit(); }

// The line goes out before the result is published: the main thread waits
// for the result, so the line comes before anything it writes next.
void OnInit(unsigned seq, int error, void*) {
  Say("init", seq, error);
  g_init_error.store(error);
}
void OnLoad(unsigned seq, int error, int, const char*,
            const MivoDocsSplitFile*, int, void*) {
  Say("load", seq, error);
  if (g_block_in_load.load()) {
    g_load_entered.store(true);
    g_held_by_main.lock();  // never given: the main thread exits holding it
  }
}

// Polls `done` for up to `seconds`; whether it answered true.
template <typename Done>
bool WaitUntil(Done done, int seconds) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Forks a child that ends with exit(0) at once and reports how it ended:
// its exit status, 128 + the signal that ended it, or -1 when it did not
// end within 30 s (it is killed then).
void ForkAChildThatExits() {
  const pid_t pid = fork();
  if (pid == 0) {
    g_forked_child = true;
    exit(0);
  }
  if (pid < 0) {
    Say("forked", 0, -2);
    return;
  }
  int status = 0;
  const bool ended =
      WaitUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30);
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
  }
  int code = -1;
  if (ended && WIFEXITED(status)) code = WEXITSTATUS(status);
  if (ended && WIFSIGNALED(status)) code = 128 + WTERMSIG(status);
  Say("forked", 0, code);
}
// The inode of every Unix socket of the network namespace.
std::set<std::string> UnixSocketInodes() {
  std::set<std::string> inodes;
  std::ifstream table("/proc/net/unix");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string field;
    for (int column = 0; column < 7 && fields >> field; ++column) {
    }
    inodes.insert(field);
  }
  return inodes;
}

// "list-files": prints "inherited TARGET" for each file this program was
// handed beyond standard input, output and error. Unix sockets are left
// out: libcurl's multi handle makes its wake-up pair without close-on-exec,
// and that pair carries nothing of any peer.
int ListInheritedFiles() {
  const std::set<std::string> unixSockets = UnixSocketInodes();
  DIR* listing = opendir("/proc/self/fd");
  if (listing == nullptr) return 1;
  while (const dirent* entry = readdir(listing)) {
    const int fd = atoi(entry->d_name);
    if (fd <= 2 || fd == dirfd(listing)) continue;
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (readlink(path.c_str(), target, sizeof(target) - 1) < 0) continue;
    const std::string text = target;
    if (text.compare(0, 8, "socket:[") == 0 &&
        unixSockets.count(text.substr(8, text.size() - 9)) != 0) {
      continue;
    }
    printf("inherited %s\n", target);
  }
  closedir(listing);
  return 0;
}

// Forks a child that runs this program again as "list-files" and waits for
// it.
void RunAProgramThatListsItsFiles() {
  char* const argv[] = {const_cast<char*>("mivo_folio_exit_child"),
                        const_cast<char*>("list-files"), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0) {
    Say("exec", 0, -2);
  }
}
void OnUploading(unsigned seq, int error, const char*, const MivoProgress*,
                 void*) {
  Say("uploading", seq, error);
}
void OnCache(unsigned seq, int error, void*) { Say("cache", seq, error); }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && strcmp(argv[1], "list-files") == 0) {
    return ListInheritedFiles();
  }
  if (argc < 5) return 2;
  atexit(&LastExitHandler);
  // Only what the library opens may reach a program this process runs.
  if (close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) return 6;
  void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    fprintf(stderr, "%s\n", dlerror());
    return 3;
  }
#define FOLIO(name) reinterpret_cast<decltype(&name)>(dlsym(library, #name))
  FOLIO(mivo_docs_reg_init_notify)(OnInit, nullptr);
  FOLIO(mivo_docs_reg_load_notify)(OnLoad, nullptr);
  FOLIO(mivo_docs_reg_uploading_notify)(OnUploading, nullptr);
  FOLIO(mivo_docs_reg_download_cache_notify)(OnCache, nullptr);
  const std::string folder = argv[2];
  const std::string kind = argv[4];
  const std::string sign(32, 'k');
  FOLIO(mivo_docs_set_cache_directory)((folder + "/cache").c_str());
  FOLIO(mivo_docs_init)(static_cast<unsigned>(atoi(argv[3])),
                        reinterpret_cast<const unsigned char*>(sign.data()),
                        32, (folder + "/app").c_str());
  if (kind != "init" &&
      !WaitUntil([] { return g_init_error.load() == 0; }, 60)) {
    return 4;
  }
  // Registered before the fork: a forked child that exits runs it too.
  if (argc > 6 && std::string(argv[6]) == "uninit") {
    g_uninit = FOLIO(mivo_docs_uninit);
    atexit(&UninitAtExit);
  }
  if (kind == "fork") ForkAChildThatExits();
  if (kind == "blocked") {
    g_held_by_main.lock();
    g_block_in_load.store(true);
    FOLIO(mivo_docs_load)(nullptr, nullptr);
    if (!WaitUntil([] { return g_load_entered.load(); }, 60)) return 5;
  }
  if (kind == "load" || kind == "exec") FOLIO(mivo_docs_load)("exit-file", "auth");
  if (kind == "cache") FOLIO(mivo_docs_download_cache)("exit-file", "auth");
  if (kind == "upload" && argc > 5) FOLIO(mivo_docs_upload)(argv[5], 1, "");
  Say("issued", 0, 0);
  WaitForLine();
  if (kind == "exec") RunAProgramThatListsItsFiles();
  exit(0);
}
