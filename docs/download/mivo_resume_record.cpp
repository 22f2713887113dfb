/*
 * Turns the start of a download reply into a two-line record, stores it and reads it back.
 * ResumeRecordText and ParseResumeRecord are the two directions of one format, and the file
 * functions wrap them. Parsing is strict and sets its output only on success, so a caller's record
 * stays untouched when the text is refused. No state is kept between calls.
 */
#include "docs/download/mivo_resume_record.h"

#include <stdio.h>
#include <stdlib.h>

#include "docs/download/mivo_content_range.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {

namespace {

// Line 1: the total in decimal, or "-"; line 2: the validator, maybe empty.
const char kUnknownTotal[] = "-";
// A stored record is a total and a validator: anything longer is none.
constexpr size_t kMaxRecordBytes = 32 + kMaxResumeValidatorBytes;

bool Exists(const std::string& path) { return mivofile_exists(path.c_str()); }

}  // namespace

ResumeRecord ResumeRecordOfReply(u32 status, const std::string& headers) {
  ResumeRecord record;
  record.validator = ResumeValidatorOf(headers);
  u64 first = 0;
  // A 206's Content-Length covers only the part sent: for bytes 0-99/1850 it is 100, while the
  // file's length is 1850.
  if (status == 206) {
    record.hasTotal = PartOfFile(headers, &first, &record.total);
  } else {
    record.hasTotal = AnnouncedBodyLength(headers, &record.total);
  }
  if (!record.hasTotal) record.total = 0;
  return record;
}

std::string ResumeRecordText(const ResumeRecord& record) {
  return (record.hasTotal ? std::to_string(record.total) : kUnknownTotal) +
         std::string("\n") + record.validator + "\n";
}

bool ParseResumeRecord(const std::string& text, ResumeRecord* record) {
  if (text.size() > kMaxRecordBytes) return false;
  const size_t firstEnd = text.find('\n');
  if (firstEnd == std::string::npos) return false;
  const size_t secondEnd = text.find('\n', firstEnd + 1);
  // The second newline must be the last byte, so a cut-off record or one with trailing text is
  // refused.
  if (secondEnd == std::string::npos || secondEnd + 1 != text.size()) {
    return false;
  }
  ResumeRecord parsed;
  const std::string total = text.substr(0, firstEnd);
  if (total != kUnknownTotal) {
    // Digits only, as ResumeRecordText wrote them, of a 64-bit value.
    if (total.empty() || total.size() > 20) return false;
    for (char c : total) {
      if (c < '0' || c > '9') return false;
    }
    parsed.total = strtoull(total.c_str(), nullptr, 10);
    // strtoull saturates on overflow and accepts leading zeros; writing the value out again
    // catches both. 18446744073709551616 comes back as 18446744073709551615 and 01850 as 1850, so
    // neither matches.
    if (std::to_string(parsed.total) != total) return false;
    parsed.hasTotal = true;
  }
  parsed.validator = text.substr(firstEnd + 1, secondEnd - firstEnd - 1);
  if (!parsed.validator.empty() && !IsResumeValidator(parsed.validator)) {
    return false;
  }
  *record = parsed;
  return true;
}

bool ReadResumeRecord(const std::string& path, ResumeRecord* record) {
  FILE* file = mivofile_fopen(path.c_str(), "rb");
  if (file == nullptr) return false;
  // One byte above the limit, so that an oversized file gives a text ParseResumeRecord refuses,
  // not a shortened one that might pass.
  char bytes[kMaxRecordBytes + 1];
  const size_t read = fread(bytes, 1, sizeof(bytes), file);
  fclose(file);
  return ParseResumeRecord(std::string(bytes, read), record);
}

bool WriteResumeRecord(const std::string& path, const ResumeRecord& record) {
  const std::string aside = path + "_new";
  const std::string text = ResumeRecordText(record);
  FILE* file = mivofile_fopen(aside.c_str(), "wb");
  bool written = file != nullptr;
  if (written) {
    written = fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose flushes buffered bytes and can fail where fwrite did not. It stands first so that the
    // file is closed even after a short write.
    written = fclose(file) == 0 && written;
  }
  // rename(2) replaces the old record in one step (mivofile_rename never
  // replaces a file).
  if (written && rename(aside.c_str(), path.c_str()) == 0) return true;
  // No record is better than one of another file.
  if (Exists(aside)) mivofile_remove(aside.c_str());
  RemoveResumeRecord(path);
  return false;
}

bool RemoveResumeRecord(const std::string& path) {
  return !Exists(path) || mivofile_remove(path.c_str()) == 0;
}

}  // namespace MIVO
