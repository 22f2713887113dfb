#include "docs/content/mivo_document_folder.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// Removes everything below `folder`; false when something stayed.
bool RemoveEntries(int folder, int depth, size_t* budget) {
  if (depth > kMaxFolderDepth) return false;
  std::vector<std::string> names;
  if (!ReadEntries(folder, budget, &names)) return false;
  bool ok = true;
  for (const std::string& name : names) {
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

}  // namespace

bool MakeVersionFolder(const std::string& cacheDirectory,
                       const std::string& hash) {
  if (cacheDirectory.empty() || !IsSafePathComponent(hash)) return false;
  if (!mivofile_exists(cacheDirectory.c_str())) {
    mivofile_mkdirs(cacheDirectory.c_str());
  }
  const std::string folder = cacheDirectory + "/" + hash;
  // Only the call whose mkdir made the folder marks it: one that found it
  // there knows nothing of who made it.
  if (mkdir(folder.c_str(), 0777) != 0) return errno == EEXIST;
  if (IsVersionHash(hash)) {
    mkdir((folder + "/" + kVersionFolderMark).c_str(), 0777);
  }
  return true;
}

DocumentFolderRemoval RemoveDocumentFolder(const std::string& cacheDirectory,
                                           const std::string& hash) {
  if (cacheDirectory.empty() || !IsSafePathComponent(hash)) {
    return DocumentFolderRemoval::kAbsent;
  }
  const int cache =
      open(cacheDirectory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (cache < 0) return DocumentFolderRemoval::kAbsent;
  const int folder = OpenSubFolder(cache, hash);
  if (folder < 0) {
    close(cache);
    return DocumentFolderRemoval::kAbsent;
  }
  DocumentFolderRemoval result = DocumentFolderRemoval::kRemoved;
  size_t budget = kMaxFolderEntries;
  if (!IsVersionHash(hash) || !IsFolder(folder, kVersionFolderMark)) {
    result = DocumentFolderRemoval::kNotMade;
  } else if (AnyLocked(folder, 0, &budget)) {
    result = DocumentFolderRemoval::kInUse;
  } else {
    budget = kMaxFolderEntries;
    if (!RemoveEntries(folder, 0, &budget) ||
        unlinkat(cache, hash.c_str(), AT_REMOVEDIR) != 0) {
      result = DocumentFolderRemoval::kFailed;
    }
  }
  close(folder);
  close(cache);
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "folder of replaced version %s: %d", hash.c_str(),
                static_cast<int>(result));
  return result;
}

}  // namespace MIVO
