#include "docs/content/mivo_cache_file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace MIVO {

namespace {

// Each round loses only to a holder that removed the file between our
// open and our lock; a few in a row mean the file is hotly contended, and
// the caller does without.
constexpr int kAcquireRounds = 4;

}  // namespace

CacheFileLock::~CacheFileLock() { Release(); }

bool CacheFileLock::TryAcquire(const std::string& temporary) {
  if (fd_ >= 0) return true;
  if (temporary.empty()) return false;
  const std::string path = LockPathOf(temporary);
  for (int round = 0; round < kAcquireRounds; ++round) {
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return false;
    }
    struct stat locked;
    struct stat named;
    if (fstat(fd, &locked) == 0 && stat(path.c_str(), &named) == 0 &&
        locked.st_dev == named.st_dev && locked.st_ino == named.st_ino) {
      fd_ = fd;
      path_ = path;
      return true;
    }
    close(fd);
  }
  return false;
}

void CacheFileLock::Release() {
  if (fd_ < 0) return;
  // Removed while still held, so that nobody takes the lock of a file that
  // is about to go.
  unlink(path_.c_str());
  close(fd_);
  fd_ = -1;
  path_.clear();
}

}  // namespace MIVO
