#include "logger/mivo_log_ring.h"

#include "xplatform/common/mivofile.h"

namespace MIVO {
namespace LOGGER {

LogRingName SplitLogRingName(const std::string& fileName) {
  const size_t dot = fileName.find('.');
  if (dot == std::string::npos) return {fileName, std::string()};
  return {fileName.substr(0, dot), fileName.substr(dot)};
}

std::string LogRingFilePath(const std::string& folder,
                            const std::string& fileName, int index) {
  const LogRingName name = SplitLogRingName(fileName);
  return folder + name.base + std::to_string(index) + name.extension;
}

std::string NormalizeLogFolder(const std::string& folder) {
  std::string out(folder);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  if (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

int ChooseLogRingIndex(const std::string& folder, const std::string& fileName,
                       u64 maxFileSize, int fileCount, int current) {
  for (int i = 1; i <= fileCount; ++i) {
    const std::string path = LogRingFilePath(folder, fileName, i);
    if (!mivofile_exists(path.c_str()) ||
        static_cast<u64>(mivofile_getsize(path.c_str())) < maxFileSize) {
      return i;
    }
  }
  return current;
}

}  // namespace LOGGER
}  // namespace MIVO
