#include "docs/api/mivo_local_document.h"

#include <stdint.h>

#include <utility>

#include "docs/service/mivo_access_reply.h"

namespace MIVO {
namespace {

// The first field of every stored form; a later layout gets another.
constexpr char kVersion[] = "described 1";

// Numbers are written in decimal and end with ";"; texts are their length
// in decimal, ":", then their bytes, so that any byte may appear in a name
// or a note.
void PutNumber(int64_t value, std::string* out) {
  *out += std::to_string(value);
  *out += ';';
}

void PutText(const std::string& text, std::string* out) {
  *out += std::to_string(text.size());
  *out += ':';
  *out += text;
}

class Reader {
 public:
  explicit Reader(const std::string& stored) : stored_(stored) {}

  bool Number(int64_t low, int64_t high, int64_t* value) {
    bool negative = false;
    if (at_ < stored_.size() && stored_[at_] == '-') {
      negative = true;
      ++at_;
    }
    int64_t magnitude = 0;
    size_t digits = 0;
    // Ten digits hold every int32; more cannot be a field of ours.
    while (at_ < stored_.size() && stored_[at_] >= '0' &&
           stored_[at_] <= '9' && digits < 10) {
      magnitude = magnitude * 10 + (stored_[at_] - '0');
      ++at_;
      ++digits;
    }
    if (digits == 0 || at_ >= stored_.size() || stored_[at_] != ';') {
      return false;
    }
    ++at_;
    *value = negative ? -magnitude : magnitude;
    return *value >= low && *value <= high;
  }
  bool Int32(int32_t* value) {
    int64_t read = 0;
    if (!Number(INT32_MIN, INT32_MAX, &read)) return false;
    *value = static_cast<int32_t>(read);
    return true;
  }
  // A text no longer than what is left of the value.
  bool Text(std::string* text) {
    size_t length = 0;
    size_t digits = 0;
    while (at_ < stored_.size() && stored_[at_] >= '0' &&
           stored_[at_] <= '9' && digits < 10) {
      length = length * 10 + static_cast<size_t>(stored_[at_] - '0');
      ++at_;
      ++digits;
    }
    if (digits == 0 || at_ >= stored_.size() || stored_[at_] != ':') {
      return false;
    }
    ++at_;
    if (length > stored_.size() - at_) return false;
    text->assign(stored_, at_, length);
    at_ += length;
    return true;
  }
  bool AtEnd() const { return at_ == stored_.size(); }

 private:
  const std::string& stored_;
  size_t at_ = 0;
};

// Pages of one page file in a row, with the same split file and head: they
// are stored once with their shared fields.
bool SameRun(const PdfPage& a, const PdfPage& b) {
  return a.file_name == b.file_name && a.sheet_name == b.sheet_name &&
         a.content_size == b.content_size &&
         a.encrypt_method == b.encrypt_method;
}

}  // namespace

std::string DescriptionKey(const std::string& fileId) {
  return fileId + std::string(1, '\0') + "described";
}

std::string EncodeDescription(const DocumentDescription& description) {
  std::string out;
  PutText(kVersion, &out);
  PutNumber(description.type, &out);
  PutNumber(description.split_count, &out);
  PutText(description.file_name, &out);
  PutText(description.file_hash, &out);
  const std::vector<PdfPage>& pages = description.pages;
  std::vector<std::pair<size_t, size_t>> runs;  // first page, page count
  for (size_t i = 0; i < pages.size(); ++i) {
    if (runs.empty() || !SameRun(pages[runs.back().first], pages[i])) {
      runs.emplace_back(i, 0);
    }
    ++runs.back().second;
  }
  PutNumber(static_cast<int64_t>(runs.size()), &out);
  for (const auto& run : runs) {
    const PdfPage& first = pages[run.first];
    PutText(first.file_name, &out);
    PutText(first.sheet_name, &out);
    PutNumber(first.content_size, &out);
    PutNumber(first.encrypt_method, &out);
    PutNumber(static_cast<int64_t>(run.second), &out);
    for (size_t i = run.first; i < run.first + run.second; ++i) {
      PutNumber(pages[i].width, &out);
      PutNumber(pages[i].height, &out);
      PutText(pages[i].notes, &out);
      PutText(pages[i].thumbnail_url, &out);
    }
  }
  return out;
}

bool DecodeDescription(const std::string& stored, DocumentDescription* out) {
  *out = DocumentDescription();
  Reader reader(stored);
  std::string version;
  int64_t split = 0, runs = 0;
  if (!reader.Text(&version) || version != kVersion ||
      !reader.Int32(&out->type) || !reader.Number(0, kMaxAccessPages, &split) ||
      !reader.Text(&out->file_name) || !reader.Text(&out->file_hash) ||
      !reader.Number(0, kMaxAccessPages, &runs)) {
    return false;
  }
  out->split_count = static_cast<int32_t>(split);
  for (int64_t r = 0; r < runs; ++r) {
    std::string fileName, sheetName;
    PdfPage page;
    int64_t count = 0;
    const int64_t room =
        kMaxAccessPages - static_cast<int64_t>(out->pages.size());
    // Every run holds a page, so the run count is bounded by the pages.
    if (!reader.Text(&fileName) || !reader.Text(&sheetName) ||
        !reader.Int32(&page.content_size) ||
        !reader.Int32(&page.encrypt_method) ||
        !reader.Number(1, room, &count)) {
      return false;
    }
    // One text for every page of the run, as a reply shares its names.
    page.file_name = std::move(fileName);
    page.sheet_name = std::move(sheetName);
    for (int64_t p = 0; p < count; ++p) {
      page.page_num = static_cast<int32_t>(out->pages.size() + 1);
      if (!reader.Int32(&page.width) || !reader.Int32(&page.height) ||
          !reader.Text(&page.notes) || !reader.Text(&page.thumbnail_url)) {
        return false;
      }
      out->pages.push_back(page);
    }
  }
  return reader.AtEnd();
}

}  // namespace MIVO
