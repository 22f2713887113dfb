/*
 * Splits configuration text in one pass, line by line, and stops at the first bad line. Entries
 * gather in a local list that is swapped into the caller's only after the last line passes, so a
 * failure leaves the caller's entries as they were. Values are kept as plain text; the suffix test
 * for file keys is a separate step for callers.
 */
#include "config/mivo_deployment_lines.h"

#include <set>

namespace MIVO {
namespace CONFIG {
namespace {

std::string Trim(const std::string& s) {
  // With '\r' among the blanks, files with CRLF line ends give the same entries as LF files.
  const char* blanks = " \t\r";
  const size_t first = s.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  const size_t last = s.find_last_not_of(blanks);
  return s.substr(first, last - first + 1);
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

}  // namespace

bool ParseDeploymentLines(const std::string& text, DeploymentEntries* entries,
                          std::string* error) {
  DeploymentEntries parsed;
  std::set<std::string> seen;
  size_t start = 0;
  int lineNumber = 0;
  // `<=` gives text ending in '\n' one last empty line, which is skipped; empty text therefore
  // succeeds with no entries.
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    ++lineNumber;
    const std::string line = Trim(text.substr(start, end - start));
    start = end + 1;
    if (line.empty() || line[0] == '#') continue;
    // Only the first '=' splits, so a value may contain more of them.
    const size_t eq = line.find('=');
    const std::string where = "line " + std::to_string(lineNumber);
    if (eq == std::string::npos) {
      *error = where + ": no '='";
      return false;
    }
    const std::string key = Trim(line.substr(0, eq));
    if (key.empty()) {
      *error = where + ": empty key";
      return false;
    }
    for (char c : key) {
      if (!IsKeyChar(c)) {
        *error = where + ": bad key \"" + key + "\"";
        return false;
      }
    }
    if (!seen.insert(key).second) {
      *error = where + ": key \"" + key + "\" given twice";
      return false;
    }
    parsed.emplace_back(key, Trim(line.substr(eq + 1)));
  }
  entries->swap(parsed);
  return true;
}

bool IsDeploymentFileKey(const std::string& key) {
  static constexpr char kSuffix[] = "_file";
  static constexpr size_t kSuffixSize = sizeof kSuffix - 1;
  return key.size() > kSuffixSize &&
         key.compare(key.size() - kSuffixSize, kSuffixSize, kSuffix) == 0;
}

}  // namespace CONFIG
}  // namespace MIVO
