// MivoDocsMemory: the bytes of a local file as one block of memory.
//
// The file is mapped privately (copy-on-write): in read-write mode the
// block's bytes may be changed in memory, and the changes never reach the
// file on disk. A file that cannot be mapped is read into a heap copy
// instead. Ordinary failures never throw: a file that cannot be opened gives
// a block with data() null and size() 0.
//
// Thread rules: a block is built once; afterwards its owners may read it
// from any thread, and whoever writes into it must keep other readers away.
// Ownership: held through std::shared_ptr; the last owner unmaps the view
// (or frees the heap copy).
#ifndef MIVO_DOCS_CONTENT_MIVO_DOCS_MEMORY_H_
#define MIVO_DOCS_CONTENT_MIVO_DOCS_MEMORY_H_

#include <memory>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// Access modes of a block.
enum MivoMemoryAccess {
  kMemoryReadOnly = 0,
  kMemoryReadWrite = 1,  // writable copy-on-write view; the file is not written
};

// A private mapping of one whole file. Empty (address() null) when the file
// cannot be opened, is empty, is too large to map, or cannot be mapped.
class SharedMemoryImpl {
 public:
  SharedMemoryImpl(const std::string& path, int access);
  ~SharedMemoryImpl();  // unmaps the view, then closes the file

  SharedMemoryImpl(const SharedMemoryImpl&) = delete;
  SharedMemoryImpl& operator=(const SharedMemoryImpl&) = delete;

  const std::string& name() const { return name_; }
  void* address() const { return address_; }
  // Bytes of the file when it could be opened, whether mapped or not.
  u64 size() const { return size_; }

 private:
  const std::string name_;
  int file_ = -1;
  u64 size_ = 0;
  void* address_ = nullptr;
};

class MivoDocsMemory {
 public:
  // Maps the file at `path` (access: MivoMemoryAccess) when `useMapping` is
  // true and the mapping succeeds; otherwise reads it into a heap copy.
  MivoDocsMemory(const std::string& path, int access, bool useMapping);
  ~MivoDocsMemory();

  MivoDocsMemory(const MivoDocsMemory&) = delete;
  MivoDocsMemory& operator=(const MivoDocsMemory&) = delete;

  // The block's first byte; null when there is nothing to give.
  unsigned char* data() const;
  u64 size() const { return size_; }
  // True while the bytes come from a mapping rather than a heap copy.
  bool use_mapping() const { return use_mapping_; }

 private:
  // Reads the whole file into buffer_; on any failure buffer_ stays null and
  // size_ is 0.
  void ReadHeapCopy(const std::string& path);

  std::shared_ptr<SharedMemoryImpl> impl_;
  unsigned char* buffer_ = nullptr;  // heap copy, owned; null when mapped
  bool use_mapping_ = false;
  u64 size_ = 0;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DOCS_MEMORY_H_
