// The download lock of one cached file, shared by every process that uses
// the cache folder: only its holder writes the file's "<name>_tmp" and
// resume record, so two applications on one cache folder never append to
// each other's bytes.
//
// The lock is an flock on "<name>_tmp_lock" beside them. Its holder removes
// that file as it lets go; a process that ends without letting go has its
// lock dropped by the kernel, and the next holder resumes the bytes it
// left. A holder checks that the file it locked is still the one the name
// leads to: one removed meanwhile by its previous holder locks nothing.
//
// Thread rules: one object is used by one thread at a time. Two objects of
// one process exclude each other as two processes do.
#ifndef MIVO_DOCS_CONTENT_MIVO_CACHE_FILE_LOCK_H_
#define MIVO_DOCS_CONTENT_MIVO_CACHE_FILE_LOCK_H_

#include <string>

namespace MIVO {

class CacheFileLock {
 public:
  CacheFileLock() = default;
  // Lets go.
  ~CacheFileLock();

  CacheFileLock(const CacheFileLock&) = delete;
  CacheFileLock& operator=(const CacheFileLock&) = delete;

  // The lock file of the download into `temporary`.
  static std::string LockPathOf(const std::string& temporary) {
    return temporary + "_lock";
  }

  // Takes the lock of the download into `temporary` without waiting; false
  // when another holds it or its file cannot be made. Held already: true.
  bool TryAcquire(const std::string& temporary);
  // Removes the lock file and lets go; nothing when not held.
  void Release();
  bool held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_CACHE_FILE_LOCK_H_
