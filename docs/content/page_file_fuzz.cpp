// libFuzzer entry: a downloaded page file as it lies in the cache, with its
// head still encrypted - the head decryption (any head size the service may
// announce), the PDF layer's open of the decrypted bytes, and the decrypted
// copy handed out for image documents.
//
// Input: byte 0 holds flags (bit 0: RGBA byte order; bit 1: encrypt the
// first head-size bytes with the deployment's file key before writing, so
// that well-formed documents reach the PDF layer), bytes 1-2 the head size
// (little endian; 0 keeps the default of 1024), the rest the file.
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_decrypted_copy.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf.h"

namespace {

constexpr char kHash[] = "fuzzhash";
constexpr char kName[] = "page.pdf";

// One cache folder per process, removed again at exit.
const std::string& CacheFolder() {
  static const std::string* folder = [] {
    char pattern[] = "/tmp/mivo_page_file_fuzz_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr) abort();
    auto* path = new std::string(made);
    MIVO::SetDocsCacheDirectory(*path);
    atexit([] {
      const std::string base = CacheFolder() + "/" + kHash;
      unlink((base + "/" + kName).c_str());
      unlink((base + "/" + MIVO::DecryptedCopyName(kName)).c_str());
      rmdir(base.c_str());
      rmdir(CacheFolder().c_str());
    });
    return path;
  }();
  return *folder;
}

bool WriteWhole(const std::string& path, const std::string& bytes) {
  FILE* file = fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = fwrite(bytes.data(), 1, bytes.size(), file) ==
                       bytes.size();
  return fclose(file) == 0 && written;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  CacheFolder();
  const bool rgba = (data[0] & 1) != 0;
  const bool sealHead = (data[0] & 2) != 0;
  MIVO::MivoFileCrypt crypt;
  const int headSize = data[1] | (data[2] << 8);
  if (headSize != 0) crypt.content_size = headSize;
  std::string file(reinterpret_cast<const char*>(data) + 3, size - 3);
  if (sealHead && crypt.content_size % 16 == 0 &&
      static_cast<size_t>(crypt.content_size) <= file.size()) {
    file = MIVO::testing::EncryptHead(file, crypt.content_size);
  }
  const std::string path = MIVO::GetLocalFilePath(kHash, kName);
  // A copy made from an earlier input must not be handed out for this one.
  unlink((CacheFolder() + "/" + kHash + "/" + MIVO::DecryptedCopyName(kName))
             .c_str());
  if (path.empty() || !WriteWhole(path, file)) abort();

  std::string copy;
  MIVO::GetDecryptedCopy(kHash, kName, &crypt, &copy);

  MIVO::SetPdfRgbaOrderSource([rgba] { return rgba; });
  MIVO::PDF pdf(kName, kHash, crypt);
  if (pdf.Init() != MIVO::kPdfOk) return 0;
  int count = 0;
  pdf.GetPageCount(&count);
  constexpr int kSide = 16;
  std::vector<unsigned char> pixels(kSide * kSide * 4);
  for (int page = 0; page < count && page < 2; ++page) {
    unsigned char* out = pixels.data();
    pdf.Render(&out, page, kSide, kSide, kSide, kSide, 0, 0);
  }
  return 0;
}
