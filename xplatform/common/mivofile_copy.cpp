// mivofile_copy: a file copy in blocks through mivo::io::CFile.
#include <stdlib.h>
#include <sys/stat.h>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_internal.h"

namespace {

const int64 kCopyBlock = 512000;

// Opening the target for writing truncates it, so a copy onto the source
// itself would empty the source before a byte was read.
bool IsSameFile(const char* source, const char* target) {
  using mivo::io::internal::NormalisePath;
  struct stat from, to;
  if (target == nullptr || stat(NormalisePath(source).c_str(), &from) != 0 ||
      stat(NormalisePath(target).c_str(), &to) != 0) {
    return false;
  }
  return from.st_dev == to.st_dev && from.st_ino == to.st_ino;
}

// Copies `size` bytes; false when a read or write stops making progress.
bool CopyBytes(mivo::io::CFile* source, mivo::io::CFile* target, int64 size) {
  int64 block = size < kCopyBlock ? size : kCopyBlock;
  char* buffer = static_cast<char*>(malloc(size_t(block > 0 ? block : 1)));
  if (buffer == nullptr) return false;
  int64 copied = 0;
  bool complete = true;
  while (copied < size) {
    int64 chunk = size - copied < kCopyBlock ? size - copied : kCopyBlock;
    int64 got = source->Read(buffer, chunk);
    int64 put = got > 0 ? target->Write(buffer, got) : 0;
    if (got != chunk || put != got) {
      complete = false;
      break;
    }
    copied += put;
  }
  free(buffer);
  return complete;
}

}  // namespace

bool mivofile_copy(const char* from, const char* to) {
  mivo::io::CFile source;
  if (!source.Open(from, "rb")) return false;
  if (IsSameFile(from, to)) return false;
  mivo::io::CFile target;
  if (!target.Open(to, "wb")) return false;
  int64 size = source.GetSize();
  if (size < 0) return false;
  bool copied = CopyBytes(&source, &target, size);
  // Data still buffered must reach the file for the copy to count.
  bool flushed = target.Flush();
  return copied && flushed;
}
