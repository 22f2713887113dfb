#include "docs/content/mivo_downloaded_file_check.h"

#include <string.h>

#include <memory>

#include "docs/content/mivo_docs_memory.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {

bool IsImageHead(const unsigned char* data, u64 length) {
  static const unsigned char kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a,
                                       '\n'};
  static const unsigned char kJpeg[] = {0xff, 0xd8, 0xff};
  static const char* const kHeicBrands[] = {"heic", "heix", "hevc", "hevx",
                                            "heim", "heis", "mif1", "msf1"};
  auto startsWith = [&](const unsigned char* head, size_t size) {
    return length >= size && memcmp(data, head, size) == 0;
  };
  if (startsWith(kPng, sizeof(kPng)) || startsWith(kJpeg, sizeof(kJpeg)) ||
      startsWith(reinterpret_cast<const unsigned char*>("BM"), 2)) {
    return true;
  }
  // HEIC: an ISO media file whose first box is "ftyp" with a HEIF brand.
  if (length < 12 || memcmp(data + 4, "ftyp", 4) != 0) return false;
  for (const char* brand : kHeicBrands) {
    if (memcmp(data + 8, brand, 4) == 0) return true;
  }
  return false;
}

bool IsDeliveredFileAsExpected(const std::string& path,
                               const DeliveredFileCheck& check) {
  if (check.kind == DeliveredKind::kUnchecked) return true;
  const int64 size = path.empty() ? -1 : mivofile_getsize(path.c_str());
  if (size <= 0) return false;
  if (check.stated_size != kDeliveredSizeNotStated &&
      static_cast<u64>(size) != check.stated_size) {
    return false;
  }
  if (check.kind == DeliveredKind::kPdfPage) {
    return PageFileHeadIsPdf(path, check.crypt);
  }
  u64 length = 0;
  const std::shared_ptr<MivoDocsMemory> plain =
      GetFileContents(path, length, &check.crypt);
  return plain != nullptr && plain->data() != nullptr &&
         IsImageHead(plain->data(), length);
}

}  // namespace MIVO
