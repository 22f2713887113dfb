// Temporary folders of a test process that something keeps using until the
// process ends (a library whose threads live until exit, a fixture made
// once per process): made in $TMPDIR (else /tmp) and removed with all their
// contents when the process exits normally.
#ifndef MIVO_TESTING_MIVO_TEMP_FOLDER_TESTING_H_
#define MIVO_TESTING_MIVO_TEMP_FOLDER_TESTING_H_

#include <stdlib.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

namespace mivo_testing {

// Removes `path` with its contents when the process exits.
inline void RemoveAtExit(const std::string& path) {
  static std::mutex* const lock = new std::mutex();
  static std::vector<std::string>* const paths = new std::vector<std::string>();
  std::lock_guard<std::mutex> hold(*lock);
  if (paths->empty()) {
    atexit([] {
      std::lock_guard<std::mutex> hold(*lock);
      for (const std::string& each : *paths) {
        std::error_code ignored;
        std::filesystem::remove_all(each, ignored);
      }
    });
  }
  paths->push_back(path);
}

// A new folder named `prefix` + six random characters, removed at exit;
// empty when it cannot be made.
inline std::string MakeProcessTempFolder(const std::string& prefix) {
  const char* base = getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base ? base : "/tmp") + "/" + prefix +
      "XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) return "";
  RemoveAtExit(pattern);
  return pattern;
}

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVO_TEMP_FOLDER_TESTING_H_
