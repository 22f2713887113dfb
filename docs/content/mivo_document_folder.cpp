#include "docs/content/mivo_document_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_docs_file.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {

const char kVersionFolderMark[] = ".mivo-version";

namespace {

// A version's folder holds its page files and the sub-folders their names
// name; the walk goes no deeper and reads no more entries than this, so a
// folder made by someone else cannot hold it up.
constexpr int kMaxFolderDepth = 16;
constexpr size_t kMaxFolderEntries = 100000;

// One folder's entries (without "." and ".."), read through `folder`, which
// stays open; false when it cannot be read or holds too many.
bool ReadEntries(int folder, size_t* budget, std::vector<std::string>* names) {
  const int reader = dup(folder);
  if (reader < 0) return false;
  DIR* dir = fdopendir(reader);
  if (dir == nullptr) {
    close(reader);
    return false;
  }
  rewinddir(dir);
  bool ok = true;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (*budget == 0) {
      ok = false;
      break;
    }
    --*budget;
    names->push_back(name);
  }
  closedir(dir);
  return ok;
}

// The sub-folder `name` of `parent`, opened without following a link; -1
// when it is no folder.
int OpenSubFolder(int parent, const std::string& name) {
  return openat(parent, name.c_str(),
                O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool IsFolder(int parent, const std::string& name) {
  struct stat info;
  return fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
         S_ISDIR(info.st_mode);
}

// Whether a record lock (fcntl) is held on the file open as `fd`. Asked as
// an open file description's lock, which conflicts with every process's
// record locks, this one's too: a database this process has open (leveldb
// locks its LOCK file so) counts as held.
bool HasRecordLock(int fd) {
  struct flock probe = {};
  probe.l_type = F_WRLCK;
  probe.l_whence = SEEK_SET;
  probe.l_start = 0;
  probe.l_len = 0;
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0) return true;  // cannot tell
  return probe.l_type != F_UNLCK;
}

// Whether someone holds a lock on the regular file `name` of `parent`:
// downloads lock with flock, record stores with fcntl, and neither kind
// sees the other.
bool IsLocked(int parent, const std::string& name) {
  const int fd = openat(parent, name.c_str(),
                        O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  bool locked = false;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      flock(fd, LOCK_UN);
    } else {
      locked = errno == EWOULDBLOCK;
    }
    locked = locked || HasRecordLock(fd);
  }
  close(fd);
  return locked;
}

// Whether a file below `folder` is locked; an unreadable tree counts as in
// use, since what it holds cannot be told.
bool AnyLocked(int folder, int depth, size_t* budget) {
  if (depth > kMaxFolderDepth) return true;
  std::vector<std::string> names;
  if (!ReadEntries(folder, budget, &names)) return true;
  for (const std::string& name : names) {
    if (IsFolder(folder, name)) {
      const int sub = OpenSubFolder(folder, name);
      if (sub < 0) return true;
      const bool locked = AnyLocked(sub, depth + 1, budget);
      close(sub);
      if (locked) return true;
    } else if (IsLocked(folder, name)) {
      return true;
    }
  }
  return false;
}

// Removes everything below `folder` but the entry `keep` of `folder`
// itself (none when empty); false when something stayed.
bool RemoveEntries(int folder, int depth, size_t* budget,
                   const std::string& keep = std::string()) {
  if (depth > kMaxFolderDepth) return false;
  std::vector<std::string> names;
  if (!ReadEntries(folder, budget, &names)) return false;
  bool ok = true;
  for (const std::string& name : names) {
    if (!keep.empty() && name == keep) continue;
    if (IsFolder(folder, name)) {
      const int sub = OpenSubFolder(folder, name);
      if (sub < 0) {
        ok = false;
        continue;
      }
      ok = RemoveEntries(sub, depth + 1, budget) && ok;
      close(sub);
      if (unlinkat(folder, name.c_str(), AT_REMOVEDIR) != 0) ok = false;
    } else if (unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) {
      ok = false;
    }
  }
  return ok;
}

// The store marks in the version mark of `folder`; false when they cannot
// be read (then nothing may be told of who names the version).
bool ReadStoreMarks(int folder, std::vector<std::string>* marks) {
  const int mark = OpenSubFolder(folder, kVersionFolderMark);
  if (mark < 0) return false;
  size_t budget = kMaxFolderEntries;
  const bool ok = ReadEntries(mark, &budget, marks);
  close(mark);
  return ok;
}

// Whether the folder open as `folder` is still linked in its parent (a
// removal may have taken it while its lock was waited for).
bool StillThere(int folder) {
  struct stat info;
  return fstat(folder, &info) == 0 && info.st_nlink > 0;
}

// The version's folder, opened without following a link, with its cache
// folder; both -1 when either is missing.
struct OpenVersion {
  int cache = -1;
  int folder = -1;
  OpenVersion(const std::string& cacheDirectory, const std::string& hash) {
    cache = open(cacheDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (cache < 0) return;
    folder = OpenSubFolder(cache, hash);
    if (folder < 0) {
      close(cache);
      cache = -1;
    }
  }
  ~OpenVersion() {
    if (folder >= 0) close(folder);
    if (cache >= 0) close(cache);
  }
  OpenVersion(const OpenVersion&) = delete;
  OpenVersion& operator=(const OpenVersion&) = delete;
};

// Removes the version's folder whole, the version mark last; the caller
// holds the folder's lock and has seen no file locked.
DocumentFolderRemoval RemoveVersion(const OpenVersion& version,
                                    const std::string& hash) {
  size_t budget = kMaxFolderEntries;
  if (!RemoveEntries(version.folder, 0, &budget, kVersionFolderMark)) {
    return DocumentFolderRemoval::kFailed;
  }
  const int mark = OpenSubFolder(version.folder, kVersionFolderMark);
  if (mark < 0) return DocumentFolderRemoval::kFailed;
  budget = kMaxFolderEntries;
  const bool emptied = RemoveEntries(mark, 1, &budget);
  close(mark);
  if (!emptied ||
      unlinkat(version.folder, kVersionFolderMark, AT_REMOVEDIR) != 0 ||
      unlinkat(version.cache, hash.c_str(), AT_REMOVEDIR) != 0) {
    return DocumentFolderRemoval::kFailed;
  }
  return DocumentFolderRemoval::kRemoved;
}

}  // namespace

bool MakeVersionFolder(const std::string& cacheDirectory,
                       const std::string& hash) {
  if (cacheDirectory.empty() || !IsSafePathComponent(hash)) return false;
  if (!mivofile_exists(cacheDirectory.c_str())) {
    mivofile_mkdirs(cacheDirectory.c_str());
  }
  const std::string folder = cacheDirectory + "/" + hash;
  if (IsVersionHash(hash)) {
    // Made whole with its mark under a name of no version's form, then put
    // in place unless the folder is there: no one (another process marking
    // it as its store's) ever finds the library's folder without its mark.
    static std::atomic<unsigned> made{0};
    const std::string making = cacheDirectory + "/.making-" + hash + "-" +
                               std::to_string(getpid()) + "-" +
                               std::to_string(made++);
    if (mkdir(making.c_str(), 0777) == 0) {
      const std::string mark = making + "/" + kVersionFolderMark;
      const bool marked = mkdir(mark.c_str(), 0777) == 0;
      const int placed =
          marked ? renameat2(AT_FDCWD, making.c_str(), AT_FDCWD,
                             folder.c_str(), RENAME_NOREPLACE)
                 : -1;
      const int error = errno;
      if (placed == 0) return true;
      if (marked) rmdir(mark.c_str());
      rmdir(making.c_str());
      // Only the call that put the folder in place marked it: one that
      // found it there knows nothing of who made it.
      if (marked && error == EEXIST) return true;
      // (A file system without an exclusive rename makes it in place.)
      if (marked && error != EINVAL && error != ENOSYS) return false;
    }
  }
  // Only the call whose mkdir made the folder marks it.
  if (mkdir(folder.c_str(), 0777) != 0) return errno == EEXIST;
  if (IsVersionHash(hash)) {
    mkdir((folder + "/" + kVersionFolderMark).c_str(), 0777);
  }
  return true;
}

bool MarkVersionFolder(const std::string& cacheDirectory,
                       const std::string& hash, const std::string& storeMark) {
  if (!IsVersionHash(hash) || !IsSafePathComponent(storeMark)) return false;
  // A removal that took the folder while its lock was waited for leaves it
  // unlinked: the mark then goes into the folder made afresh.
  for (int attempt = 0; attempt < 3; ++attempt) {
    if (!MakeVersionFolder(cacheDirectory, hash)) return false;
    const OpenVersion version(cacheDirectory, hash);
    if (version.folder < 0) continue;
    while (flock(version.folder, LOCK_SH) != 0) {
      if (errno != EINTR) return false;
    }
    if (!StillThere(version.folder)) continue;  // the lock goes with the fd
    const int mark = OpenSubFolder(version.folder, kVersionFolderMark);
    if (mark < 0) return false;  // not made by the library
    const int file = openat(mark, storeMark.c_str(),
                            O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    close(mark);
    if (file < 0) return false;
    close(file);
    return true;
  }
  return false;
}

DocumentFolderRemoval RemoveDocumentFolder(const std::string& cacheDirectory,
                                           const std::string& hash,
                                           const std::string& storeMark) {
  if (cacheDirectory.empty() || !IsSafePathComponent(hash) ||
      !IsSafePathComponent(storeMark)) {
    return DocumentFolderRemoval::kAbsent;
  }
  const OpenVersion version(cacheDirectory, hash);
  if (version.folder < 0) return DocumentFolderRemoval::kAbsent;
  DocumentFolderRemoval result;
  std::vector<std::string> marks;
  size_t budget = kMaxFolderEntries;
  if (!IsVersionHash(hash) || !IsFolder(version.folder, kVersionFolderMark)) {
    result = DocumentFolderRemoval::kNotMade;
  } else if (flock(version.folder, LOCK_EX | LOCK_NB) != 0 ||
             !ReadStoreMarks(version.folder, &marks)) {
    // Another store marks it this moment, or its marks cannot be read.
    result = DocumentFolderRemoval::kInUse;
  } else {
    const bool own =
        std::find(marks.begin(), marks.end(), storeMark) != marks.end();
    const bool others = marks.size() > (own ? 1u : 0u);
    if (others) {
      result = DocumentFolderRemoval::kNamed;
      if (own) {
        const int mark = OpenSubFolder(version.folder, kVersionFolderMark);
        if (mark >= 0) {
          unlinkat(mark, storeMark.c_str(), 0);
          close(mark);
        }
      }
    } else if (!own) {
      result = DocumentFolderRemoval::kUnmarked;
    } else if (AnyLocked(version.folder, 0, &budget)) {
      result = DocumentFolderRemoval::kInUse;
    } else {
      result = RemoveVersion(version, hash);
    }
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "folder of replaced version %s: %d", hash.c_str(),
                static_cast<int>(result));
  return result;
}

}  // namespace MIVO
