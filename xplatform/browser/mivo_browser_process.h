// The browser child process: where its program is, how it starts (headless,
// remote debugging over a pipe on fds 3 and 4, a fresh private profile made
// in $TMPDIR, else /tmp, and in /tmp too when $TMPDIR is too deep for the
// browser's single-instance socket; the browser's temporary folder is the
// one that holds the profile), and how it ends (exit status collected
// exactly once, profile removed).
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_PROCESS_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_PROCESS_H_

#include <sys/types.h>

#include <mutex>
#include <string>

namespace MIVO {
namespace BROWSER {

// The browser program: $MIVO_BROWSER when set, else "chromium" or
// "chromium-browser" found on $PATH. Empty when there is none.
std::string FindBrowserExecutable();

// A browser killed before it could clean up leaves the folder of its
// single-instance socket, "<temporary folder>/org.chromium.Chromium.XXXXXX",
// which the profile's "SingletonSocket" link names. Removes that folder when
// the link names one of exactly that form beside `profile_dir`, and only the
// two entries the browser puts there (a folder holding more stays).
void RemoveLeftSingletonFolder(const std::string& profile_dir);

class BrowserChild {
 public:
  BrowserChild() = default;
  // Kills and reaps a child still running and removes the profile.
  ~BrowserChild();
  BrowserChild(const BrowserChild&) = delete;
  BrowserChild& operator=(const BrowserChild&) = delete;

  // Starts the program. The child gets the pipe's browser ends as fds 3
  // (commands in) and 4 (messages out), /dev/null as stdin, stdout and
  // stderr, and no other descriptor of ours. It is killed when the calling
  // thread ends (parent-death signal), so call this from a thread that lives
  // as long as the child. On success `to_browser` and `from_browser` receive
  // our ends (close-on-exec); they belong to the caller. `zoom_percent`
  // other than 100 makes the browser's screen that many percent of a
  // standard one's resolution (a device scale of zoom_percent / 100).
  bool Launch(const std::string& executable, int zoom_percent,
              int* to_browser, int* from_browser, std::string* error);

  pid_t pid() const { return pid_; }
  const std::string& profile_dir() const { return profile_dir_; }

  // Collects the exit status when the child has ended, killing what is
  // left of its process group first; true once it has (then and on every
  // later call). Never blocks; any thread.
  bool TryReap();
  // Waits up to `timeout_ms` for the child to end by itself.
  bool WaitExit(int timeout_ms);
  // SIGKILL to the child and its process group, then waits until reaped.
  void KillAndReap();
  // Keeps the name of the browser's single-instance socket folder, which
  // its profile's link names once it runs, so that the folder goes with
  // the profile even when the browser removed the link but not the folder
  // (killed while it closed). Call once the browser answers.
  void NoteSingletonFolder();
  // Removes the profile folder and the socket folder (the child must have
  // ended).
  void RemoveProfile();

 private:
  // With mutex_ held and the child ended or killed: SIGKILL to its process
  // group, then reaps it.
  void EndGroupAndReapLocked();

  std::mutex mutex_;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string profile_dir_;
  std::string singleton_folder_;
};

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_PROCESS_H_
