/*
 * Answers small questions about document files from text alone, without opening them: a type code
 * from the extension, the name part of a path, and whether a signed URL has expired. The expiry
 * test takes the time as an argument, and a thin wrapper supplies the library's clock.
 */
#include "docs/content/mivo_docs_file_types.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>

#include "xplatform/common/mivotime.h"

namespace MIVO {

namespace {

constexpr u64 kUrlExpirySlackSeconds = 100;

// Never destroyed: a library thread may still look a type up while the
// process's exit handlers run.
const std::map<std::string, int32_t>& TypeTable() {
  static const auto* const table = new std::map<std::string, int32_t>{
      {".ppt", 1},  {".pptx", 1}, {".doc", 2},  {".docx", 2}, {".xls", 4},
      {".xlsx", 4}, {".pdf", 8},  {".png", 16}, {".jpeg", 16}, {".jpg", 16},
      {".heic", 16}, {".bmp", 16}, {".txt", 32}, {".md", 32},  {".c", 32},
      {".cpp", 32}, {".h", 32},   {".hpp", 32}, {".py", 32},  {".js", 32},
      {".xml", 32},
  };
  return *table;
}

}  // namespace

int32_t GetFileTypeByExtension(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos) return 0;
  // Cuts at the last dot even if it sits in a folder name: "dir.pdf/noext" gives ".pdf/noext",
  // which is not in the table.
  std::string extension = name.substr(dot);
  for (char& c : extension) {
    // Only ASCII letters are folded, independent of the locale; the table's keys are lower case.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const auto& table = TypeTable();
  const auto found = table.find(extension);
  return found == table.end() ? 0 : found->second;
}

const char* GetFileNameFromPath(const char* path) {
  if (path == nullptr) return "";
  const char* separator = strrchr(path, '\\');
  if (separator == nullptr) separator = strrchr(path, '/');
  // The result points into `path` and is valid only as long as it.
  return separator == nullptr ? "" : separator + 1;
}

bool IsUrlAuthExpiredAt(const std::string& url, u64 nowSeconds) {
  static const char kAuthKey[] = "auth_key=";
  const size_t at = url.find(kAuthKey);
  if (at == std::string::npos) return false;
  // sizeof counts the literal's terminating zero, hence the minus one.
  const size_t start = at + sizeof(kAuthKey) - 1;
  const size_t dash = url.find('-', start);
  if (dash == std::string::npos || dash == start) return false;
  const std::string stamp = url.substr(start, dash - start);
  const u64 expires = strtoull(stamp.c_str(), nullptr, 0);
  // A stamp of 1600000000 still holds at 1600000100 and has expired at 1600000101. The subtraction
  // is unsigned, so `nowSeconds` has to be at least 100.
  return expires < nowSeconds - kUrlExpirySlackSeconds;
}

bool IsUrlAuthExpired(const std::string& url) {
  // The library's wall clock, which tests move forward.
  return IsUrlAuthExpiredAt(url, static_cast<u64>(mivo_time()));
}

}  // namespace MIVO
