// Runs the current test binary again in a child process, for tests whose
// subject is made once per process (a controller, a bound library set).
#ifndef MIVO_TESTING_MIVO_RERUN_TESTING_H_
#define MIVO_TESTING_MIVO_RERUN_TESTING_H_

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

extern char** environ;

// This process's environment (NAME=value entries), for a child that ends
// with the library's threads still running (an exit with the library
// initialised, an unload). The leak checker of this compiler's sanitizer
// runtime misreads the dynamic TLS of such threads (it takes a malloc'd
// block for an old glibc's TLS header and crashes in its tracer); not
// reading dynamic TLS through the interceptor avoids that.
inline std::vector<std::string> EnvironmentForEndingChild() {
  std::vector<std::string> entries;
  bool asan_options = false;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string text = *entry;
    if (text.rfind("ASAN_OPTIONS=", 0) == 0) {
      text += ":intercept_tls_get_addr=0";
      asan_options = true;
    }
    entries.push_back(text);
  }
  if (!asan_options) entries.push_back("ASAN_OPTIONS=intercept_tls_get_addr=0");
  return entries;
}

// Runs this binary with `--gtest_filter=<filter>` and exactly the
// environment `environment` (NAME=value entries); with `stderr_path`, the
// child's standard error goes to that file (created or truncated). Returns
// the child's exit status, or -1 when it could not be started or did not
// exit normally.
inline int RerunSelfInChild(const std::string& filter,
                            std::vector<std::string> environment,
                            const std::string& stderr_path = std::string()) {
  std::string exe(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", &exe[0], exe.size());
  if (length <= 0) return -1;
  exe.resize(static_cast<size_t>(length));
  std::string filter_arg = "--gtest_filter=" + filter;
  char* argv[] = {&exe[0], &filter_arg[0], nullptr};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stderr_path.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO,
                                     stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  pid_t pid = 0;
  const int spawned =
      posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif  // MIVO_TESTING_MIVO_RERUN_TESTING_H_
