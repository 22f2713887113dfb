// The browser process's life: killed under a pending call, many tabs
// opened and closed, shutdown from a callback and restart, and what a
// shutdown leaves behind (nothing).
#include <dirent.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <sstream>
#include <chrono>
#include <thread>

#include "xplatform/browser/mivo_browser_process.h"
#include "xplatform/browser/mivo_browser_testing.h"

namespace mivobrowser_testing {
namespace {

using Clock = std::chrono::steady_clock;

int CountEntries(const char* dir) {
  DIR* d = opendir(dir);
  if (d == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] != '.') ++count;
  }
  closedir(d);
  return count;
}

// Threads of this process whose name begins with `prefix`.
int ThreadsNamed(const std::string& prefix) {
  int count = 0;
  DIR* d = opendir("/proc/self/task");
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    FILE* f = fopen((std::string("/proc/self/task/") + e->d_name + "/comm").c_str(), "r");
    if (f == nullptr) continue;
    char comm[64] = {0};
    if (fgets(comm, sizeof(comm), f) != nullptr &&
        std::string(comm).compare(0, prefix.size(), prefix) == 0) {
      ++count;
    }
    fclose(f);
  }
  closedir(d);
  return count;
}

bool Exists(const std::string& path) {
  struct stat st;
  return !path.empty() && stat(path.c_str(), &st) == 0;
}

// Processes whose parent is this process (zombies included).
int ChildProcesses() {
  DIR* d = opendir("/proc");
  int count = 0;
  const std::string me = std::to_string(getpid());
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    FILE* f = fopen((std::string("/proc/") + e->d_name + "/stat").c_str(), "r");
    if (f == nullptr) continue;
    char line[1024] = {0};
    size_t n = fread(line, 1, sizeof(line) - 1, f);
    fclose(f);
    // "pid (comm) state ppid ...": comm may hold spaces, so read after ')'.
    std::string stat(line, n);
    size_t close_paren = stat.rfind(')');
    if (close_paren == std::string::npos) continue;
    char state;
    int ppid = 0;
    if (sscanf(stat.c_str() + close_paren + 1, " %c %d", &state, &ppid) == 2 &&
        std::to_string(ppid) == me) {
      ++count;
    }
  }
  closedir(d);
  return count;
}

const char kPage[] = R"HTML(<!doctype html><body style="background:#ff8800"><script>
function answer() { return 42; }
function hang() {
  var x = new XMLHttpRequest();
  x.open("GET", "/hanging", false);
  x.send();
  for (;;) {}
}
</script></body>)HTML";

TEST_F(BrowserFixture, KilledBrowserFailsAPendingCallAtOnceAndTheNextTabWorks) {
  const std::string url = Serve("/", kPage);
  Serve("/hanging", "");
  BrowserTab* tab = NewTab();
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(url));
  ASSERT_TRUE(WaitDocuments(1));
  const int pid = MIVO::BROWSER::BrowserPidForTesting();
  const std::string profile = MIVO::BROWSER::BrowserProfileDirForTesting();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(Exists(profile));

  // Killed once the page is inside the call (it asked for /hanging).
  std::atomic<int64_t> killed_at{0};
  std::thread killer([&] {
    if (!server_.WaitForRequests(2, kEventMs)) return;
    killed_at = Clock::now().time_since_epoch().count();
    kill(pid, SIGKILL);
  });
  const bool answered = Call(tab, "hang", {}, nullptr, 30000);
  const int64_t returned_at = Clock::now().time_since_epoch().count();
  killer.join();
  ASSERT_NE(0, killed_at.load());
  EXPECT_FALSE(answered);
  // Far below the call's 30 s timeout, with room for a loaded test machine:
  // only the pipe closing can end the call this early.
  EXPECT_LT(returned_at - killed_at.load(),
            std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(5)).count());

  // The dead tab fails at once; the process is reaped, its profile gone.
  EXPECT_FALSE(Call(tab, "answer"));
  EXPECT_EQ(-1, tab->Navigate(url));
  EXPECT_FALSE(tab->CaptureNow());
  ASSERT_TRUE(PumpUntil([&] {
    return !Exists("/proc/" + std::to_string(pid)) && !Exists(profile);
  }, kEventMs));

  // The next tab starts another browser.
  BrowserTab* next = NewTab();
  MIVO_REQUIRE_ATTACHED(next);
  EXPECT_NE(pid, MIVO::BROWSER::BrowserPidForTesting());
  ASSERT_EQ(0, next->Navigate(url));
  ASSERT_TRUE(WaitDocuments(2));
  ScriptValue value;
  ASSERT_TRUE(Call(next, "answer", {}, &value));
  EXPECT_EQ(42, value.number);
}

// A page whose process is killed while the browser lives: its tab fails
// as a dead browser's does, and the next tab gets a page of the same
// browser that works.
TEST_F(BrowserFixture, AKilledPageFailsItsTabAndTheNextTabWorks) {
  const std::string url = Serve("/", kPage);
  BrowserTab* tab = NewTab();
  MIVO_REQUIRE_ATTACHED(tab);
  ASSERT_EQ(0, tab->Navigate(url));
  ASSERT_TRUE(WaitDocuments(1));
  ASSERT_TRUE(Call(tab, "answer"));
  const int pid = MIVO::BROWSER::BrowserPidForTesting();
  const std::vector<int> renderers = RendererPids(pid);
  ASSERT_FALSE(renderers.empty());
  for (int renderer : renderers) kill(renderer, SIGKILL);

  EXPECT_TRUE(PumpUntil([&] { return tab->failed(); }, kEventMs));
  EXPECT_FALSE(Call(tab, "answer"));
  EXPECT_EQ(-1, tab->Navigate(url));
  EXPECT_EQ(pid, MIVO::BROWSER::BrowserPidForTesting());

  // Every renderer was killed, the browser's spare one too, and the browser
  // may give a new page that dead process before it has seen it go: such a
  // page fails as the first did, and a later one gets a live process.
  BrowserTab* next = nullptr;
  for (int attempt = 0; attempt < 5 && next == nullptr; ++attempt) {
    BrowserTab* candidate = NewTab();
    std::string error;
    const int documents = documents_;
    const bool loaded =
        candidate->WaitUntilAttached(kStartMs, &error) &&
        candidate->Navigate(url) == 0 &&
        PumpUntil([&] { return documents_ > documents || candidate->failed(); },
                  kEventMs) &&
        !candidate->failed();
    if (loaded) {
      next = candidate;
    } else {
      EXPECT_TRUE(candidate->failed()) << "neither loaded nor failed: " << error;
    }
  }
  ASSERT_NE(nullptr, next);
  EXPECT_EQ(pid, MIVO::BROWSER::BrowserPidForTesting());
  ScriptValue value;
  ASSERT_TRUE(Call(next, "answer", {}, &value));
  EXPECT_EQ(42, value.number);
}

TEST_F(BrowserFixture, ManyTabsLeaveNothingAndShutdownEndsEverything) {
  const int fds_before = CountEntries("/proc/self/fd");
  BrowserTab* keeper = NewTab();
  MIVO_REQUIRE_ATTACHED(keeper);
  const int pages = keeper->PageTargetCountForTesting();
  ASSERT_GT(pages, 0);
  const int threads = CountEntries("/proc/self/task");
  const int fds = CountEntries("/proc/self/fd");

  const std::string url = Serve("/", kPage);
  for (int i = 0; i < 50; ++i) {
    auto tab = BrowserTab::Create(app_, {0, 0, 64, 48}, BrowserTabCallbacks());
    ASSERT_NE(nullptr, tab);
    if (i % 10 == 0) tab->Navigate(url);
    std::string error;
    ASSERT_TRUE(tab->WaitUntilAttached(kStartMs, &error)) << error;
    // The window may also end with its parent's destruction: both close.
    if (i % 2 == 0) mw::DestroyWindow(tab->window());
  }
  // Closing runs in the background: wait for the browser's own count. Fifty
  // closes took over 20 s on a loaded two-core machine, so the wait is as
  // generous as a cold start's.
  EXPECT_TRUE(PumpUntil([&] {
    return keeper->PageTargetCountForTesting() == pages;
  }, kStartMs)) << keeper->PageTargetCountForTesting() << " pages";
  // Nothing more than before (sockets the server kept for the browser's
  // earlier requests may have gone meanwhile). The test server keeps a
  // connection of the navigations above open until its idle time-out.
  EXPECT_LE(CountEntries("/proc/self/task"), threads);
  EXPECT_EQ(2, ThreadsNamed("mivo_browser"));  // the worker and the reader
  EXPECT_TRUE(PumpUntil([&] { return CountEntries("/proc/self/fd") <= fds; },
                        kStartMs))
      << CountEntries("/proc/self/fd") << " descriptors, " << fds << " before";

  const int pid = MIVO::BROWSER::BrowserPidForTesting();
  const std::string profile = MIVO::BROWSER::BrowserProfileDirForTesting();
  ASSERT_TRUE(Exists(profile));
  // The last tab closes: the browser shuts down.
  tabs_.clear();
  MIVO::BROWSER::ShutdownBrowser();
  EXPECT_FALSE(Exists("/proc/" + std::to_string(pid)));
  EXPECT_FALSE(Exists(profile));
  EXPECT_EQ(0, ChildProcesses());
  EXPECT_EQ(0, MIVO::BROWSER::BrowserPidForTesting());
  EXPECT_EQ(0, ThreadsNamed("mivo_browser"));
  EXPECT_LE(CountEntries("/proc/self/fd"), fds_before);
}

// The browser's private profile is a temporary folder: it is made where
// the application's TMPDIR says, like every other temporary file, and the
// browser's own temporary files go there too. Where the browser's socket
// there would have a longer path than a UNIX socket takes, both go to /tmp
// instead, and a page plays as anywhere else. Nothing stays behind.
TEST_F(BrowserFixture, TheProfileFolderIsMadeUnderTmpdirWhereTheBrowsersSocketFits) {
  // A browser still running from before was started under the old TMPDIR.
  MIVO::BROWSER::ShutdownBrowser();
  const char* outer = getenv("TMPDIR");
  const std::string saved = outer != nullptr ? outer : "";
  struct Restore {
    std::string saved;
    std::vector<std::string> folders;  // removed last first
    ~Restore() {
      if (saved.empty()) {
        unsetenv("TMPDIR");
      } else {
        setenv("TMPDIR", saved.c_str(), 1);
      }
      for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
        rmdir(it->c_str());
      }
    }
  } restore{saved, {}};
  // Short whatever the tree's path; and at least 150 characters within the
  // tree's own temporary folder (longer when the tree's path is).
  std::string short_tmpdir = "/tmp/mivo-tmpdir-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&short_tmpdir[0]));
  restore.folders.push_back(short_tmpdir);
  std::string long_tmpdir = (saved.empty() ? "/tmp" : saved) + "/mivo-tmpdir-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(&long_tmpdir[0]));
  restore.folders.push_back(long_tmpdir);
  if (long_tmpdir.size() < 150u) {
    // The padding folder needs one character of its own besides the slash,
    // so a 149-character folder becomes 151, not a path ending in "/".
    long_tmpdir += "/" + std::string(std::max<size_t>(1u, 149u - long_tmpdir.size()), 'd');
    ASSERT_EQ(0, mkdir(long_tmpdir.c_str(), 0700));
    restore.folders.push_back(long_tmpdir);
  }
  ASSERT_GE(long_tmpdir.size(), 150u);

  const std::string url = Serve("/", kPage);
  const struct {
    std::string tmpdir;
    std::string profile_parent;
  } cases[] = {{short_tmpdir, short_tmpdir}, {long_tmpdir, "/tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE("TMPDIR " + c.tmpdir);
    ASSERT_EQ(0, setenv("TMPDIR", c.tmpdir.c_str(), 1));
    const int documents = documents_;
    BrowserTab* tab = NewTab();
    if (c.tmpdir == short_tmpdir) {
      // Where no browser starts at all, the test cannot tell.
      MIVO_REQUIRE_ATTACHED(tab);
    } else {
      std::string error;
      ASSERT_TRUE(tab->WaitUntilAttached(kStartMs, &error)) << error;
    }
    const std::string profile = MIVO::BROWSER::BrowserProfileDirForTesting();
    EXPECT_EQ(0u, profile.rfind(c.profile_parent + "/mivo-browser-", 0))
        << profile;
    ASSERT_EQ(0, tab->Navigate(url));
    ASSERT_TRUE(WaitDocuments(documents + 1));
    ScriptValue value;
    ASSERT_TRUE(Call(tab, "answer", {}, &value));
    EXPECT_EQ(42, value.number);
    tabs_.clear();
    MIVO::BROWSER::ShutdownBrowser();
    EXPECT_FALSE(Exists(profile));
    EXPECT_EQ(0, CountEntries(c.tmpdir.c_str()));
  }
}

TEST_F(BrowserFixture, ClosingTheLastTabInsideItsCallbackThenStartingAgain) {
  const std::string url = Serve("/", kPage);
  std::unique_ptr<BrowserTab> first;
  std::unique_ptr<BrowserTab> second;
  int first_pid = 0;
  int second_documents = 0;
  BrowserTabCallbacks callbacks;
  callbacks.document_complete = [&] {
    // The last tab goes from inside its own callback, and a new one starts
    // right away, while the old browser is still shutting down.
    first_pid = MIVO::BROWSER::BrowserPidForTesting();
    first.reset();
    BrowserTabCallbacks next;
    next.document_complete = [&] { ++second_documents; };
    second = BrowserTab::Create(app_, {0, 0, 200, 100}, next);
    ASSERT_NE(nullptr, second);
    second->Navigate(url);
  };
  first = BrowserTab::Create(app_, {0, 0, 200, 100}, callbacks);
  MIVO_REQUIRE_ATTACHED(first);
  ASSERT_EQ(0, first->Navigate(url));
  ASSERT_TRUE(PumpUntil([&] { return second_documents == 1; }, kStartMs));
  EXPECT_EQ(nullptr, first);
  EXPECT_FALSE(Exists("/proc/" + std::to_string(first_pid)));
  EXPECT_NE(first_pid, MIVO::BROWSER::BrowserPidForTesting());
  ScriptValue value;
  ASSERT_TRUE(second->CallFunction("answer", {}, &value, kAnswerMs));
  EXPECT_EQ(42, value.number);
  second.reset();
}

// The helper process of the next test: starts a browser, writes its pid
// (or why it could not start) to the file named by the variable, then waits
// to be killed.
TEST(BrowserParentDeathHelper, StartsABrowserAndWaits) {
  const char* report = getenv("MIVO_BROWSER_DEATH_REPORT");
  if (report == nullptr) {
    GTEST_SKIP() << "only runs as the helper of "
                    "BrowserFixture.TheBrowserDiesWithItsParent";
  }
  mw::HWND app = mivowin_testing::CreateTestWindow(nullptr, nullptr, mw::WS_POPUP);
  auto tab = BrowserTab::Create(app, {0, 0, 100, 100}, BrowserTabCallbacks());
  std::string error;
  const bool attached = tab && tab->WaitUntilAttached(kStartMs, &error);
  {
    std::ofstream out(std::string(report) + ".tmp");
    if (attached) {
      out << "pid " << MIVO::BROWSER::BrowserPidForTesting() << " "
          << MIVO::BROWSER::BrowserProfileDirForTesting() << "\n";
    } else {
      out << "error " << error << "\n";
    }
  }
  rename((std::string(report) + ".tmp").c_str(), report);
  for (;;) pause();
}

TEST_F(BrowserFixture, TheBrowserDiesWithItsParent) {
  char report[] = "/tmp/mivo-browser-death-XXXXXX";
  const int fd = mkstemp(report);
  ASSERT_GE(fd, 0);
  close(fd);
  unlink(report);
  const std::string filter = "--gtest_filter=BrowserParentDeathHelper.*";
  const std::string variable = std::string("MIVO_BROWSER_DEATH_REPORT=") + report;
  char* argv[] = {const_cast<char*>("/proc/self/exe"),
                  const_cast<char*>(filter.c_str()), nullptr};
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(const_cast<char*>(variable.c_str()));
  env.push_back(nullptr);
  pid_t helper = -1;
  ASSERT_EQ(0, posix_spawn(&helper, "/proc/self/exe", nullptr, nullptr, argv,
                           env.data()));
  std::string word;
  int browser = 0;
  std::string profile;
  std::string why;
  const bool reported = PumpUntil([&] {
    std::ifstream in(report);
    if (!(in >> word)) return false;
    if (word == "pid") {
      in >> browser >> profile;
    } else {
      std::getline(in, why);
    }
    return true;
  }, kStartMs + 5000);
  kill(helper, SIGKILL);
  int status = 0;
  waitpid(helper, &status, 0);
  unlink(report);
  ASSERT_TRUE(reported) << "the helper did not report";
  if (word != "pid") {
    if (InCi()) FAIL() << "the browser cannot start (CI=true):" << why;
    GTEST_SKIP() << "the browser cannot start:" << why;
  }
  ASSERT_GT(browser, 0);
  // Gone, or a zombie waiting for whoever inherited it: not running.
  EXPECT_TRUE(PumpUntil([&] {
    std::ifstream stat("/proc/" + std::to_string(browser) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) return true;
    const size_t paren = text.rfind(')');
    return paren != std::string::npos && paren + 2 < text.size() &&
           text[paren + 2] == 'Z';
  }, kEventMs));
  // Nobody was left to remove the helper's profile; the browser's own
  // helpers (its process group) may still write there for a moment. It is
  // in TMPDIR, or in /tmp where TMPDIR is too deep for the browser.
  const char* tmpdir = getenv("TMPDIR");
  const std::string folder =
      tmpdir != nullptr && *tmpdir != '\0' ? tmpdir : "/tmp";
  ASSERT_TRUE(profile.rfind(folder + "/mivo-browser-", 0) == 0 ||
              profile.rfind("/tmp/mivo-browser-", 0) == 0)
      << profile;
  kill(-browser, SIGKILL);
  EXPECT_TRUE(PumpUntil([&] {
    // The killed browser's socket folder beside the profile goes first: the
    // profile's link names it.
    MIVO::BROWSER::RemoveLeftSingletonFolder(profile);
    nftw(profile.c_str(), [](const char* path, const struct stat*, int, struct FTW*) {
      remove(path);
      return 0;
    }, 16, FTW_DEPTH | FTW_PHYS);
    return !Exists(profile);
  }, kEventMs));
}

}  // namespace
}  // namespace mivobrowser_testing
