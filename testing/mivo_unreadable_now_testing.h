// Makes a file that the calling thread cannot open while an object lives,
// for tests of a file that cannot be opened now: its permission bits are
// cleared, and a root thread sets aside the capabilities that pass over
// them (only its own: capabilities are per thread). Both come back at
// destruction. (Taking every file descriptor instead would also take the
// one pipe the sanitizers' own checks need.)
#ifndef MIVO_TESTING_MIVO_UNREADABLE_NOW_TESTING_H_
#define MIVO_TESTING_MIVO_UNREADABLE_NOW_TESTING_H_

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>
#include <utility>

namespace mivo_testing {

class UnreadableNow {
 public:
  explicit UnreadableNow(std::string path) : path_(std::move(path)) {
    struct stat info;
    if (stat(path_.c_str(), &info) != 0) return;
    mode_ = info.st_mode & 07777;
    if (chmod(path_.c_str(), 0) != 0) return;
    chmoded_ = true;
    header_.version = _LINUX_CAPABILITY_VERSION_3;
    header_.pid = 0;
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
    const unsigned passing =
        (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
    lowered[0].effective &= ~passing;
    capped_ = syscall(SYS_capset, &header_, lowered) == 0;
  }
  ~UnreadableNow() {
    if (capped_) syscall(SYS_capset, &header_, saved_);
    if (chmoded_) chmod(path_.c_str(), mode_);
  }
  UnreadableNow(const UnreadableNow&) = delete;
  UnreadableNow& operator=(const UnreadableNow&) = delete;

  // Whether the file cannot be opened for reading now.
  bool taken() const {
    if (!chmoded_) return false;
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd >= 0) close(fd);
    return fd < 0;
  }

 private:
  const std::string path_;
  mode_t mode_ = 0600;
  bool chmoded_ = false;
  bool capped_ = false;
  __user_cap_header_struct header_{};
  __user_cap_data_struct saved_[2] = {};
};

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVO_UNREADABLE_NOW_TESTING_H_
