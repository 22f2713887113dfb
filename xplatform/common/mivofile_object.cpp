// mivo::io::CFile and mivo::io::CFolder.
#include <errno.h>
#include <unistd.h>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_internal.h"
#include "xplatform/common/mivolog.h"

namespace mivo {
namespace io {

namespace {

// The C library counts bytes of one read or write in a 32-bit-safe size.
const int64 kMaxPiece = 0x7FFFFFFF;

// Shared front of the two Open methods: the checks, then the path kept as
// UTF-16 with '/' separators.
bool OpenChecked(FILE** file, strutf16* stored_path, const char* path,
                 const char* mode, bool is_folder) {
  if (path == nullptr || mode == nullptr) {
    mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                   "illegal agurment!");
    return false;
  }
  // This test comes before anything is opened, because a mode such as "wb" would create or empty
  // the target even though the call then fails.
  if (*file != nullptr) {
    mivolog_report(MIVOLOG_WARN, MIVOFILE_MODULE, __LINE__,
                   "CFile object is under used!");
    return false;
  }
  FILE* opened = nullptr;
  if (!is_folder) {
    // Files go through mivofile_fopen with the raw path. Folders call OpenStream directly, so the
    // tests for an empty path or mode are made here, and an empty one ends in the failure report
    // below.
    opened = mivofile_fopen(path, mode);
  } else if (*path != 0 && *mode != 0) {
    opened =
        internal::OpenStream(internal::NormalisePath(path).c_str(), mode, true);
  }
  if (opened == nullptr) {
    if (is_folder) {
      mivolog_report(MIVOLOG_DEBUG, MIVOFILE_MODULE, __LINE__,
                     "failed to open folder [%s]!", path);
    } else {
      mivolog_report(MIVOLOG_DEBUG, MIVOFILE_MODULE, __LINE__,
                     "failed to open file[%s]!", path);
    }
    return false;
  }
  *file = opened;
  // The path is stored only after success, so a failed Open leaves the earlier text in place.
  stored_path->assign(internal::NormalisePath(path));
  return true;
}

}  // namespace

CFile::CFile() : file_(nullptr) {}

CFile::~CFile() { Close(); }

bool CFile::Open(const char* path, const char* mode) {
  return OpenChecked(&file_, &path_, path, mode, false);
}

bool CFile::Open(const char16_t* path, const char* mode) {
  // Tested ahead of the conversion, so a held stream with a null wide path is reported as in use,
  // while the UTF-8 form reports the null argument first.
  if (file_ != nullptr) {
    mivolog_report(MIVOLOG_WARN, MIVOFILE_MODULE, __LINE__,
                   "CFile object is under used!");
    return false;
  }
  strutf8 text;
  return Open(internal::WidePathToUtf8(path, &text) ? text.c_str() : nullptr,
              mode);
}

void CFile::Close() {
  if (file_ == nullptr) return;
  // fclose writes out buffered data but its result is not passed on; a caller that must know calls
  // Flush first, as mivofile_copy does. The path stays readable after closing.
  fclose(file_);
  file_ = nullptr;
}

// The stream handed in must not be the one already held, since that one is closed first; take it
// out with Detach before attaching it again.
void CFile::Attach(FILE* file) {
  Close();
  path_.assign(static_cast<const char16_t*>(nullptr));
  file_ = file;
}

FILE* CFile::Detach() {
  FILE* file = file_;
  file_ = nullptr;
  return file;
}

bool CFile::CheckOpen() const {
  if (file_ != nullptr) return true;
  mivolog_report(MIVOLOG_ERROR, MIVOFILE_MODULE, __LINE__,
                 "illegal operating!");
  return false;
}

bool CFile::Seek(int64 offset, int origin) {
  if (!CheckOpen()) return false;
  return fseeko(file_, offset, origin) == 0;
}

int64 CFile::Tell() {
  if (!CheckOpen()) return -1;
  return ftello(file_);
}

int64 CFile::GetSize() {
  if (!CheckOpen()) return -1;
  // The size is found by seeking to the end and back, so the stream must be seekable. Bytes still
  // in the stream's buffer are counted too.
  int64 position = ftello(file_);
  if (position < 0 || fseeko(file_, 0, SEEK_END) != 0) return -1;
  int64 size = ftello(file_);
  if (fseeko(file_, position, SEEK_SET) != 0) return -1;
  return size;
}

bool CFile::SetSize(u64 size) {
  if (!CheckOpen()) return false;
  int64 current = GetSize();
  if (current >= 0 && u64(current) == size) return true;
  // A larger value would turn negative in the signed casts below.
  if (size > u64(INT64_MAX)) return false;
  int64 position = ftello(file_);
  // The seek also writes out buffered data, which would otherwise land
  // after the truncation and grow the file again.
  if (position < 0 || fseeko(file_, int64(size), SEEK_SET) != 0) return false;
  bool resized = ftruncate(fileno(file_), off_t(size)) == 0;
  // The position is put back even when ftruncate failed. It may then lie past the end: cutting 8
  // bytes to 3 at position 6 leaves it at 6.
  bool restored = fseeko(file_, position, SEEK_SET) == 0;
  return resized && restored;
}

int64 CFile::Read(void* buffer, int64 length) {
  if (!CheckOpen()) return -1;
  if (buffer == nullptr) return 0;
  char* out = static_cast<char*>(buffer);
  int64 total = 0;
  while (total < length) {
    // For a length of 5 GiB the pieces are 2147483647, 2147483647 and 1073741826 bytes. A zero or
    // negative length never enters the loop and gives 0.
    int64 piece = length - total < kMaxPiece ? length - total : kMaxPiece;
    size_t got = fread(out + total, 1, size_t(piece), file_);
    if (got == 0) break;
    total += int64(got);
  }
  return total;
}

int64 CFile::Write(const void* buffer, int64 length) {
  if (!CheckOpen()) return -1;
  if (buffer == nullptr) return 0;
  const char* in = static_cast<const char*>(buffer);
  int64 total = 0;
  while (total < length) {
    int64 piece = length - total < kMaxPiece ? length - total : kMaxPiece;
    // The count covers bytes the stream accepted, perhaps only into its buffer, so a full device
    // may show up only in Flush.
    size_t put = fwrite(in + total, 1, size_t(piece), file_);
    if (put == 0) break;
    total += int64(put);
  }
  return total;
}

bool CFile::Flush() {
  if (!CheckOpen()) return false;
  return fflush(file_) == 0;
}

CFolder::CFolder() : file_(nullptr) {}

// Nothing else releases the stream, so one CFolder opens at most one directory in its life.
CFolder::~CFolder() {
  if (file_ != nullptr) fclose(file_);
}

bool CFolder::Open(const char* path, const char* mode) {
  return OpenChecked(&file_, &path_, path, mode, true);
}

}  // namespace io
}  // namespace mivo
