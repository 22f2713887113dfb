// C functions over UTF-8 paths: open, rename, remove, exists, make
// directories, size and free space.
#include "xplatform/common/mivofile.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include "xplatform/common/mivofile_internal.h"
#include "xplatform/common/mivolog.h"

namespace mivo {
namespace io {
namespace internal {

strutf8 NormalisePath(const char* path) {
  strutf8 result(path);
  char* text = result.data();
  for (u32 i = 0; i < result.length(); ++i) {
    if (text[i] == '\\') text[i] = '/';
  }
  return result;
}

bool WidePathToUtf8(const char16_t* path, strutf8* out) {
  if (path == nullptr) return false;
  u32 units = 0;
  while (path[units] != 0) ++units;
  return mivo_utf16_to_utf8(path, units, out);
}

FILE* OpenStream(const char* path, const char* mode, bool allow_directory) {
  // "e" (close-on-exec) goes right after the access letter: the C library
  // reads only the first few flag characters of a mode.
  strutf8 cloexec_mode(mode, 1);
  cloexec_mode.append("e");
  cloexec_mode.append(mode + 1);
  FILE* file = fopen(path, cloexec_mode.c_str());
  if (file == nullptr || allow_directory) return file;
  struct stat info;
  if (fstat(fileno(file), &info) == 0 && S_ISDIR(info.st_mode)) {
    fclose(file);
    errno = EISDIR;
    return nullptr;
  }
  return file;
}

int RenameNoReplaceFallback(const char* from, const char* to) {
  struct stat info;
  if (lstat(from, &info) != 0) return -1;
  if (!S_ISDIR(info.st_mode)) {
    // link() fails when the target exists, so nothing is ever replaced.
    if (link(from, to) == 0) {
      if (unlink(from) == 0) return 0;
      int saved = errno;
      unlink(to);
      errno = saved;
      return -1;
    }
    if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK) return -1;
  }
  // Directories and file systems without hard links: test, then rename.
  if (lstat(to, &info) == 0) {
    errno = EEXIST;
    return -1;
  }
  return rename(from, to);
}

}  // namespace internal

bool rename_file(const char* from, const char* to) {
  return mivofile_rename(from, to) == 0;
}

bool remove_file(const char* path) { return mivofile_remove(path) == 0; }

}  // namespace io
}  // namespace mivo

namespace {

using mivo::strutf8;
using mivo::io::internal::NormalisePath;
using mivo::io::internal::WidePathToUtf8;

// An empty path is what the UTF-16 conversion of other platforms rejects;
// it is rejected here with the same report and errno 12.
bool CheckPathText(const char* path) {
  if (*path != 0) return true;
  mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                 "failed to convert encoding of filename '%s' from utf8 to "
                 "utf16!",
                 path);
  errno = ENOMEM;
  return false;
}

bool IsMissingError(int error) { return error == ENOENT || error == ENOTDIR; }

bool MakeDirs(const strutf8& path);

// Makes the parent of path[0, end) when it is missing. A parent that another
// thread or process creates at the same moment counts as made.
bool MakeParent(const strutf8& path, u32 end) {
  strutf8 parent = path.substr(0, end);
  if (mivofile_exists(parent.c_str())) return true;
  if (MakeDirs(parent) || mivofile_exists(parent.c_str())) return true;
  mivolog_report(MIVOLOG_WARN, MIVOFILE_MODULE, __LINE__,
                 "failed to create path [%s]!", parent.c_str());
  return false;
}

bool MakeDirs(const strutf8& path) {
  const char* text = path.c_str();
  u32 end = path.length();
  while (end > 0 && text[end - 1] == '/') --end;
  u32 slash = end;
  while (slash > 0 && text[slash - 1] != '/') --slash;
  // slash - 1 is the last separator; one at index 0 is the root.
  if (slash > 1 && !MakeParent(path, slash - 1)) return false;
  if (mivofile_exists(text)) {
    mivolog_report(MIVOLOG_WARN, MIVOFILE_MODULE, __LINE__,
                   "path [%s] is aready existed!", text);
    return false;
  }
  return mkdir(text, 0777) == 0;
}

}  // namespace

FILE* mivofile_fopen(const char* path, const char* mode) {
  if (path == nullptr || mode == nullptr) {
    mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                   "fopen illegal argument!");
    errno = EINVAL;
    return nullptr;
  }
  if (!CheckPathText(path)) return nullptr;
  if (*mode == 0) {
    mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                   "failed to convert encoding of open-mode '%s' from utf8 to "
                   "utf16!",
                   mode);
    errno = ENOMEM;
    return nullptr;
  }
  return mivo::io::internal::OpenStream(NormalisePath(path).c_str(), mode,
                                        false);
}

int mivofile_rename(const char* from, const char* to) {
  if (from == nullptr || to == nullptr) {
    mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                   "rename illegal argument!");
    errno = EINVAL;
    return EINVAL;
  }
  if (!CheckPathText(from) || !CheckPathText(to)) return ENOMEM;
  strutf8 source = NormalisePath(from);
  strutf8 target = NormalisePath(to);
  if (renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(),
                RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return -1;
  return mivo::io::internal::RenameNoReplaceFallback(source.c_str(),
                                                     target.c_str());
}

int mivofile_remove(const char* path) {
  if (path == nullptr) {
    mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                   "remove illegal argument!");
    errno = EINVAL;
    return EINVAL;
  }
  if (!CheckPathText(path)) return ENOMEM;
  // unlink() refuses directories, as remove() does not.
  return unlink(NormalisePath(path).c_str());
}

bool mivofile_rename_w(const char16_t* from, const char16_t* to) {
  strutf8 source, target;
  bool has_source = WidePathToUtf8(from, &source);
  bool has_target = WidePathToUtf8(to, &target);
  return mivofile_rename(has_source ? source.c_str() : nullptr,
                         has_target ? target.c_str() : nullptr) == 0;
}

bool mivofile_remove_w(const char16_t* path) {
  strutf8 text;
  return mivofile_remove(WidePathToUtf8(path, &text) ? text.c_str()
                                                     : nullptr) == 0;
}

bool mivofile_exists(const char* path) {
  if (path == nullptr) return false;
  if (access(NormalisePath(path).c_str(), F_OK) == 0) return true;
  return !IsMissingError(errno);
}

bool mivofile_exists_w(const char16_t* path) {
  strutf8 text;
  return WidePathToUtf8(path, &text) && mivofile_exists(text.c_str());
}

bool mivofolder_exists(const char* path) { return mivofile_exists(path); }

bool mivofile_mkdirs(const char* path) {
  if (path == nullptr) {
    mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                   "illegal agurment!");
    return false;
  }
  return MakeDirs(NormalisePath(path));
}

bool mivofile_mkdirs_w(const char16_t* path) {
  strutf8 text;
  return mivofile_mkdirs(WidePathToUtf8(path, &text) ? text.c_str() : nullptr);
}

int64 mivofile_getsize(const char* path) {
  FILE* file = mivofile_fopen(path, "rb");
  if (file == nullptr) return 0;
  int64 size = 0;
  if (fseeko(file, 0, SEEK_END) == 0) {
    off_t end = ftello(file);
    if (end > 0) size = end;
  }
  fclose(file);
  return size;
}

u64 mivofile_fsinfo(const char* path, u64* total) {
  if (path == nullptr) {
    mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                   "fsinfo illegal argument!");
    return 0;
  }
  struct statvfs volume;
  if (statvfs(NormalisePath(path).c_str(), &volume) != 0) return 0;
  if (total != nullptr) *total = u64(volume.f_blocks) * volume.f_frsize;
  // Blocks this user may fill, the figure free-space checks care about.
  return u64(volume.f_bavail) * volume.f_frsize;
}
