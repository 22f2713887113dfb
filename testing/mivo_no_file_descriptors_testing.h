// Takes from the calling process, while an object lives, every file
// descriptor it could still open, for tests of a file that cannot be opened
// now. The soft limit is lowered to the descriptors in use, and any free
// number below it is taken; both are given back at destruction. Meant for
// a process in which no other thread opens files meanwhile.
#ifndef MIVO_TESTING_MIVO_NO_FILE_DESCRIPTORS_TESTING_H_
#define MIVO_TESTING_MIVO_NO_FILE_DESCRIPTORS_TESTING_H_

#include <dirent.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

namespace mivo_testing {

class NoFileDescriptorsLeft {
 public:
  NoFileDescriptorsLeft() {
    taken_ = getrlimit(RLIMIT_NOFILE, &saved_) == 0;
    if (!taken_) return;
    rlimit lowered = saved_;
    lowered.rlim_cur = static_cast<rlim_t>(HighestOpen() + 1);
    taken_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    for (int fd; taken_ && (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) {
      held_.push_back(fd);
    }
  }
  ~NoFileDescriptorsLeft() {
    for (int fd : held_) close(fd);
    if (taken_) setrlimit(RLIMIT_NOFILE, &saved_);
  }
  NoFileDescriptorsLeft(const NoFileDescriptorsLeft&) = delete;
  NoFileDescriptorsLeft& operator=(const NoFileDescriptorsLeft&) = delete;

  // Whether the limit was lowered.
  bool taken() const { return taken_; }

 private:
  static int HighestOpen() {
    int highest = 2;
    DIR* listing = opendir("/proc/self/fd");
    if (listing == nullptr) return highest;
    while (const dirent* entry = readdir(listing)) {
      const int fd = atoi(entry->d_name);
      if (fd > highest && fd != dirfd(listing)) highest = fd;
    }
    closedir(listing);
    return highest;
  }

  rlimit saved_{};
  bool taken_ = false;
  std::vector<int> held_;
};

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVO_NO_FILE_DESCRIPTORS_TESTING_H_
