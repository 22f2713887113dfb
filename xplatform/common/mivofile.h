// Files and paths: every file-system access of the libraries goes through
// these functions and the file object below.
//
// Paths are UTF-8 text and reach the system unchanged, except that every '\'
// is turned into '/' on entry, because hosts may hand in Windows-shaped
// relative paths. The wide forms take UTF-16 (char16_t) and encode it to
// UTF-8 first. A null or empty path counts as an unconvertible path.
//
// Results follow the libraries' Windows heritage so that callers behave the
// same everywhere: rename never replaces an existing target, remove removes
// files only, a missing parent (ENOTDIR) counts as a missing path. Every file
// is opened close-on-exec. Failures are reported with the module word
// "mivofile" through mivolog_report; nothing throws.
#ifndef MIVO_XPLATFORM_COMMON_MIVOFILE_H_
#define MIVO_XPLATFORM_COMMON_MIVOFILE_H_

#include <stdio.h>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

MIVO_BEGIN_C

// Opens a C stream. Null arguments: errno 22 and null; an empty path or mode:
// errno 12 and null. The mode is the C runtime's ("rb", "wb+", ...).
FILE* mivofile_fopen(const char* path, const char* mode);

// 0 on success. A null argument gives 22, an empty path 12 (errno set to
// the same); a failed system call gives -1 with errno set (EEXIST when the
// target exists: an existing target is never replaced).
int mivofile_rename(const char* from, const char* to);

// Removes a file (never a directory). Results as mivofile_rename.
int mivofile_remove(const char* path);

// True when mivofile_rename / mivofile_remove of the UTF-8 form gives 0.
bool mivofile_rename_w(const char16_t* from, const char16_t* to);
bool mivofile_remove_w(const char16_t* path);

// False only when the path is missing (ENOENT or ENOTDIR) or null; any other
// outcome, access denied included, counts as existing.
bool mivofile_exists(const char* path);
bool mivofile_exists_w(const char16_t* path);
bool mivofolder_exists(const char* path);

// Creates the directory and its missing parents; trailing separators are
// ignored. False when the directory already exists or cannot be made, so
// callers that only need the directory test mivofolder_exists first.
bool mivofile_mkdirs(const char* path);
bool mivofile_mkdirs_w(const char16_t* path);

// Copies a file in blocks of 512000 bytes. False when either file cannot be
// opened or when a read or write stops before the whole source is copied.
bool mivofile_copy(const char* from, const char* to);

// Size of the file in bytes, 0 when it cannot be opened.
int64 mivofile_getsize(const char* path);

// Free bytes of the volume holding path (available to this user); *total,
// when given, receives the volume's size. 0 when the query fails.
u64 mivofile_fsinfo(const char* path, u64* total);

// Folder of the module that holds this library, ending in '/'; null when it
// cannot be found. The text is cached for the life of the process.
const char* mivofile_getmodulepath(void);

MIVO_END_C

namespace mivo {
namespace io {

// Boolean forms of mivofile_rename and mivofile_remove: true on 0.
bool rename_file(const char* from, const char* to);
bool remove_file(const char* path);

// A C stream with 64-bit positions and reads and writes of any length.
// Belongs to one thread at a time. Methods from Seek to Flush called while
// closed report "illegal operating!" and answer false or -1.
class CFile {
 public:
  CFile();
  virtual ~CFile();  // closes the stream

  CFile(const CFile&) = delete;
  CFile& operator=(const CFile&) = delete;

  // False on a null argument, while a stream is held (the held one stays),
  // or when the file cannot be opened.
  bool Open(const char* path, const char* mode);
  bool Open(const char16_t* path, const char* mode);
  void Close();

  // Installs a stream, closing the held one; Detach hands the stream over
  // without closing it.
  void Attach(FILE* file);
  FILE* Detach();
  bool IsOpen() const { return file_ != nullptr; }
  // The opened path with every '\' turned into '/'.
  const strutf16& GetPath() const { return path_; }

  bool Seek(int64 offset, int origin);  // origin: SEEK_SET, SEEK_CUR, SEEK_END
  int64 Tell();
  int64 GetSize();
  // Truncates or extends the file; the position is kept.
  bool SetSize(u64 size);
  // Total bytes moved; less than length at end of file or on an error.
  int64 Read(void* buffer, int64 length);
  int64 Write(const void* buffer, int64 length);
  bool Flush();

 private:
  bool CheckOpen() const;

  FILE* file_;
  strutf16 path_;
};

// A directory opened like a file; kept for callers that hold directory
// streams. Not copyable.
class CFolder {
 public:
  CFolder();
  ~CFolder();

  CFolder(const CFolder&) = delete;
  CFolder& operator=(const CFolder&) = delete;

  bool Open(const char* path, const char* mode);
  const strutf16& GetPath() const { return path_; }

 private:
  FILE* file_;
  strutf16 path_;
};

}  // namespace io
}  // namespace mivo

#endif  // MIVO_XPLATFORM_COMMON_MIVOFILE_H_
