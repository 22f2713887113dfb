#include "docs/content/mivo_docs_memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>

#include "xplatform/common/mivofile.h"

namespace MIVO {

namespace {

// Bytes read at a time into a heap copy: small enough to stay in the cache
// between the read and the copy.
constexpr int64 kCopyPiece = 64 * 1024;

}  // namespace

SharedMemoryImpl::SharedMemoryImpl(const std::string& path, int access)
    : name_(path) {
  if (path.empty()) return;
  // A private mapping never writes the file back, so read access is all the
  // file needs, also for a writable view.
  file_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (file_ < 0) return;
  struct stat info;
  if (fstat(file_, &info) != 0 || !S_ISREG(info.st_mode)) return;
  size_ = static_cast<u64>(info.st_size);
  if (size_ == 0 || size_ > std::numeric_limits<size_t>::max()) return;
  const int protect =
      access == kMemoryReadWrite ? PROT_READ | PROT_WRITE : PROT_READ;
  void* view = mmap(nullptr, static_cast<size_t>(size_), protect, MAP_PRIVATE,
                    file_, 0);
  if (view != MAP_FAILED) address_ = view;
}

SharedMemoryImpl::~SharedMemoryImpl() {
  if (address_ != nullptr) munmap(address_, static_cast<size_t>(size_));
  if (file_ >= 0) close(file_);
}

MivoDocsMemory::MivoDocsMemory(const std::string& path, int access,
                               bool useMapping) {
  if (useMapping) {
    impl_ = std::make_shared<SharedMemoryImpl>(path, access);
    if (impl_->address() != nullptr) {
      use_mapping_ = true;
      size_ = impl_->size();
      return;
    }
    impl_.reset();
  }
  ReadHeapCopy(path);
}

MivoDocsMemory::~MivoDocsMemory() { free(buffer_); }

unsigned char* MivoDocsMemory::data() const {
  if (use_mapping_) return static_cast<unsigned char*>(impl_->address());
  return buffer_;
}

void MivoDocsMemory::ReadHeapCopy(const std::string& path) {
  if (path.empty()) return;
  mivo::io::CFile file;
  if (!file.Open(path.c_str(), "rb")) return;
  const int64 length = file.GetSize();
  if (length <= 0 ||
      static_cast<u64>(length) > std::numeric_limits<size_t>::max()) {
    return;
  }
  auto* buffer = static_cast<unsigned char*>(malloc(static_cast<size_t>(length)));
  if (buffer == nullptr) return;
  // The copy is written from here, piece by piece through a small buffer,
  // not by the kernel straight into its untouched pages: on some virtual
  // machines a page that the kernel filled costs a second fault when this
  // process first reads it, and pdfium reads every page's bytes for the
  // first time while it draws that page.
  std::unique_ptr<unsigned char[]> piece(new unsigned char[kCopyPiece]);
  int64 copied = 0;
  while (copied < length) {
    const int64 want = std::min<int64>(kCopyPiece, length - copied);
    if (file.Read(piece.get(), want) != want) break;
    memcpy(buffer + copied, piece.get(), static_cast<size_t>(want));
    copied += want;
  }
  if (copied != length) {
    free(buffer);
    return;
  }
  buffer_ = buffer;
  size_ = static_cast<u64>(length);
}

}  // namespace MIVO
