#include "docs/download/mivo_save_target.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include "xplatform/common/mivorandom.h"

namespace MIVO {

namespace {

// What follows the target's name in a temporary file's name; the Xs become
// a number drawn for each try.
const char kSuffixHead[] = "_download_";
constexpr size_t kSuffixDigits = 8;
// Names already taken (by the user, another save, another process) are
// passed over; a folder where this many draws are all taken is not usable.
constexpr int kCreateDraws = 64;

std::string Normalised(const std::string& path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

// `name` cut so that the temporary file's name stays within what a folder
// entry may hold, at a character boundary of its UTF-8 text.
std::string NameWithin(const std::string& name, size_t room) {
  if (name.size() <= room) return name;
  size_t end = room;
  while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
    --end;
  }
  return name.substr(0, end);
}

std::string DrawSuffix() {
  const u32 drawn = (static_cast<u32>(mivo_rand()) << 17) ^
                    (static_cast<u32>(mivo_rand()) << 2) ^
                    static_cast<u32>(mivo_next_serial() * 2654435761u);
  char digits[kSuffixDigits + 1];
  snprintf(digits, sizeof(digits), "%08x", static_cast<unsigned>(drawn));
  return std::string(kSuffixHead) + digits;
}

bool SameFile(const struct stat& info, u64 device, u64 inode) {
  return static_cast<u64>(info.st_dev) == device &&
         static_cast<u64>(info.st_ino) == inode;
}

}  // namespace

std::string ResolveSaveTarget(const std::string& path) {
  const std::string given = Normalised(path);
  if (given.empty()) return given;
  const size_t slash = given.rfind('/');
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : given.substr(0, slash);
  const std::string name =
      slash == std::string::npos ? given : given.substr(slash + 1);
  char* real = realpath(folder.c_str(), nullptr);
  if (real == nullptr) return given;
  std::string resolved(real);
  free(real);
  if (resolved.empty() || resolved.back() != '/') resolved += '/';
  resolved += name;
  struct stat entry;
  if (lstat(resolved.c_str(), &entry) != 0 || !S_ISLNK(entry.st_mode)) {
    return resolved;
  }
  // A link: the file it leads to, when that is a regular file; otherwise
  // the link itself, which IsWritableSaveTarget refuses.
  real = realpath(resolved.c_str(), nullptr);
  if (real == nullptr) return resolved;
  const std::string linked(real);
  free(real);
  struct stat file;
  return stat(linked.c_str(), &file) == 0 && S_ISREG(file.st_mode) ? linked
                                                                  : resolved;
}

bool IsWritableSaveTarget(const std::string& target) {
  struct stat entry;
  if (lstat(Normalised(target).c_str(), &entry) != 0) return errno == ENOENT;
  return S_ISREG(entry.st_mode) &&
         faccessat(AT_FDCWD, Normalised(target).c_str(), W_OK, AT_EACCESS) == 0;
}

bool IsSameSaveTarget(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat first;
  struct stat second;
  return lstat(a.c_str(), &first) == 0 && lstat(b.c_str(), &second) == 0 &&
         SameFile(first, static_cast<u64>(second.st_dev),
                  static_cast<u64>(second.st_ino));
}

SaveTemporaryFile::~SaveTemporaryFile() { Forget(); }

void SaveTemporaryFile::Forget() {
  created_ = false;
  if (folder_ >= 0) close(folder_);
  folder_ = -1;
}

bool SaveTemporaryFile::Create(const std::string& target) {
  Forget();
  path_.clear();
  const std::string given = Normalised(target);
  const size_t slash = given.rfind('/');
  const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string folder = slash == std::string::npos ? "."
                             : slash == 0               ? "/"
                                                        : given.substr(0, slash);
  const int folderHandle =
      open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (folderHandle < 0) return false;
  const size_t suffixLength = sizeof(kSuffixHead) - 1 + kSuffixDigits;
  const std::string stem =
      given.substr(0, nameStart) +
      NameWithin(given.substr(nameStart),
                 NAME_MAX > suffixLength ? NAME_MAX - suffixLength : 0);
  // The file there keeps its permission bits; a new one gets 0666 less the
  // process's mask, as any file the user saves.
  struct stat existing;
  const bool replaces = stat(given.c_str(), &existing) == 0 &&
                        S_ISREG(existing.st_mode);
  for (int draw = 0; draw < kCreateDraws; ++draw) {
    const std::string candidate = stem + DrawSuffix();
    // Owner-only until its bits are set: no byte is written before that.
    const int fd = open(candidate.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                        replaces ? 0600 : 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      break;
    }
    struct stat info;
    const bool noted =
        (!replaces || fchmod(fd, existing.st_mode & 0777) == 0) &&
        fstat(fd, &info) == 0;
    close(fd);
    if (!noted) {
      unlink(candidate.c_str());
      break;
    }
    created_ = true;
    path_ = candidate;
    folder_ = folderHandle;
    name_ = candidate.substr(nameStart);
    device_ = static_cast<u64>(info.st_dev);
    inode_ = static_cast<u64>(info.st_ino);
    return true;
  }
  close(folderHandle);
  return false;
}

int64 SaveTemporaryFile::OwnSize() const {
  struct stat info;
  if (!created_ || lstat(path_.c_str(), &info) != 0 ||
      !SameFile(info, device_, inode_)) {
    return -1;
  }
  return static_cast<int64>(info.st_size);
}

bool SaveTemporaryFile::ReplaceTarget(const std::string& target) {
  if (OwnSize() < 0 || !IsWritableSaveTarget(target)) return false;
  if (rename(path_.c_str(), Normalised(target).c_str()) != 0) return false;
  Forget();
  return true;
}

bool SaveTemporaryFile::Remove() {
  struct stat info;
  const bool own = created_ &&
                   fstatat(folder_, name_.c_str(), &info,
                           AT_SYMLINK_NOFOLLOW) == 0 &&
                   SameFile(info, device_, inode_);
  const bool removed = own && unlinkat(folder_, name_.c_str(), 0) == 0;
  Forget();
  return removed;
}

}  // namespace MIVO
