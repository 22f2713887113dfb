// Runs the current test binary again in a child process, for tests whose
// subject is made once per process (a controller, a bound library set).
#ifndef MIVO_TESTING_MIVO_RERUN_TESTING_H_
#define MIVO_TESTING_MIVO_RERUN_TESTING_H_

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

// Runs this binary with `--gtest_filter=<filter>` and exactly the
// environment `environment` (NAME=value entries). Returns the child's exit
// status, or -1 when it could not be started or did not exit normally.
inline int RerunSelfInChild(const std::string& filter,
                            std::vector<std::string> environment) {
  std::string exe(4096, '\0');
  const ssize_t length = readlink("/proc/self/exe", &exe[0], exe.size());
  if (length <= 0) return -1;
  exe.resize(static_cast<size_t>(length));
  std::string filter_arg = "--gtest_filter=" + filter;
  char* argv[] = {&exe[0], &filter_arg[0], nullptr};
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(&entry[0]);
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, envp.data()) != 0)
    return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

#endif  // MIVO_TESTING_MIVO_RERUN_TESTING_H_
