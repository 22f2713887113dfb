/*
 * Tells whether a file on disk holds the kind of content asked for by looking at its start. One
 * open descriptor serves the type check, the size and the read, so all three concern the same file
 * even if the path is replaced meanwhile. The head is decrypted in memory, then searched for a PDF
 * header or compared with image signatures; the file itself stays unchanged.
 */
#include "docs/content/mivo_downloaded_file_check.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <new>

namespace MIVO {

namespace {

// Bytes an image kind is told by (IsImageHead reads at most 12).
constexpr u64 kImageKindBytes = 16;

// Reads `length` bytes from the start of the file open at `fd`; false when
// they cannot all be read.
bool ReadStart(int fd, unsigned char* data, size_t length) {
  size_t done = 0;
  while (done < length) {
    const ssize_t got = pread(fd, data + done, length - done,
                              static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // Zero means the file ended before `length`, for example cut short after its size was taken;
    // without this exit the loop would never end.
    if (got <= 0) return false;
    done += static_cast<size_t>(got);
  }
  return true;
}

// The header may lie anywhere in the head, not just at its first byte; fewer than four bytes match
// nothing.
bool HoldsPdfHeader(const unsigned char* head, size_t length) {
  static const char kHeader[] = "%PDF";
  const char* begin = reinterpret_cast<const char*>(head);
  const char* end = begin + length;
  return std::search(begin, end, kHeader, kHeader + 4) != end;
}

}  // namespace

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
  // The brand is bytes 8 to 11, right after "ftyp", hence the minimum of 12 above.
  for (const char* brand : kHeicBrands) {
    if (memcmp(data + 8, brand, 4) == 0) return true;
  }
  return false;
}

FileVerdict JudgeDeliveredFile(const std::string& path,
                               const DeliveredFileCheck& check) {
  if (path.empty()) return FileVerdict::kCannotTell;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return FileVerdict::kCannotTell;
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  const u64 size = regular ? static_cast<u64>(info.st_size) : 0;
  const int64 headSize = check.crypt.content_size;
  FileVerdict verdict;
  if (!regular) {
    verdict = FileVerdict::kCannotTell;
  } else if (check.kind == DeliveredKind::kUnchecked) {
    verdict = FileVerdict::kOfItsKind;
  } else if (size == 0 || headSize <= 0 || static_cast<u64>(headSize) > size) {
    // No head as the page describes it can lie in these bytes.
    verdict = FileVerdict::kNotItsKind;
  } else {
    // The kind is told by the head alone: nothing else need be read.
    const size_t length = static_cast<size_t>(
        std::min<u64>(size, std::max<u64>(static_cast<u64>(headSize),
                                          kImageKindBytes)));
    // headSize is at most size here, so length covers the whole head: a 3000-byte file gives 1024
    // for a head of 1024, and 16 for a head of 8. A failed allocation gives null and ends as
    // kCannotTell.
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow)
                                               unsigned char[length]);
    if (!bytes || !ReadStart(fd, bytes.get(), length)) {
      verdict = FileVerdict::kCannotTell;
    } else if (!DecryptHead(bytes.get(), static_cast<size_t>(headSize))) {
      verdict = FileVerdict::kNotItsKind;
    } else {
      // Only headSize bytes were decrypted, so the PDF search stops there, while an image
      // signature may run on into the bytes after a short head.
      const bool ofKind =
          check.kind == DeliveredKind::kPdfPage
              ? HoldsPdfHeader(bytes.get(), static_cast<size_t>(headSize))
              : IsImageHead(bytes.get(), length);
      verdict = ofKind ? FileVerdict::kOfItsKind : FileVerdict::kNotItsKind;
    }
  }
  close(fd);
  return verdict;
}

bool IsDeliveredFileAsExpected(const std::string& path,
                               const DeliveredFileCheck& check) {
  // Answered before the file is opened, so even a missing file passes here, where
  // JudgeDeliveredFile gives kCannotTell.
  if (check.kind == DeliveredKind::kUnchecked) return true;
  return JudgeDeliveredFile(path, check) == FileVerdict::kOfItsKind;
}

}  // namespace MIVO
