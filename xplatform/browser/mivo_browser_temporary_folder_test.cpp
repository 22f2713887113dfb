// Where the browser's profile cannot go: with a TMPDIR too long for the
// browser's socket the profile goes under /tmp, and when /tmp cannot take
// it the launch fails with an error that says so, naming the TMPDIR it
// stood in for.
#include <gtest/gtest.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "xplatform/browser/mivo_browser_process.h"

namespace MIVO {
namespace BROWSER {
namespace {

// Exit code of a child that could not make /tmp read-only for itself.
constexpr int kNoNamespace = 77;

TEST(BrowserTemporaryFolder, ALongTmpdirWithATmpThatTakesNothingFailsClearly) {
  const std::string tmpdir = "/" + std::string(150, 'd');
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // A mount namespace of its own, where /tmp is read-only: the machine's
    // stays as it is.
    close(pipe_fds[0]);
    if (unshare(CLONE_NEWNS) != 0 &&
        unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      _exit(kNoNamespace);
    }
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        mount("none", "/tmp", "tmpfs", MS_RDONLY, nullptr) != 0) {
      _exit(kNoNamespace);
    }
    setenv("TMPDIR", tmpdir.c_str(), 1);
    BrowserChild child;
    int to_browser = -1, from_browser = -1;
    std::string error;
    const bool launched =
        child.Launch("/bin/true", 100, &to_browser, &from_browser, &error);
    if (write(pipe_fds[1], error.data(), error.size()) < 0) _exit(2);
    _exit(launched ? 1 : 0);
  }
  close(pipe_fds[1]);
  std::string error;
  char buffer[512];
  ssize_t got;
  while ((got = read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    error.append(buffer, static_cast<size_t>(got));
  }
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(pid, waitpid(pid, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kNoNamespace) {
    GTEST_SKIP() << "no mount namespace here";
  }
  EXPECT_EQ(0, WEXITSTATUS(status)) << "launched: " << error;
  EXPECT_NE(std::string::npos, error.find("no profile folder in /tmp"))
      << error;
  EXPECT_NE(std::string::npos, error.find("TMPDIR " + tmpdir)) << error;
  EXPECT_NE(std::string::npos, error.find("too long")) << error;
}

}  // namespace
}  // namespace BROWSER
}  // namespace MIVO
