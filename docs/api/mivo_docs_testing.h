// Helpers of the document library's tests: running tools and reading the
// restored documents log.
#ifndef MIVO_DOCS_API_MIVO_DOCS_TESTING_H_
#define MIVO_DOCS_API_MIVO_DOCS_TESTING_H_

#include <stdio.h>
#include <sys/wait.h>

#include <string>

namespace mivo_docs_testing {

struct CommandResult {
  int status = -1;
  std::string output;
};

// Runs a shell command and collects its standard output.
inline CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return result;
  char buffer[4096];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
    result.output.append(buffer, got);
  }
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// The unscrambled text of the documents log ring in `folder`.
inline std::string RestoredDocsLog(const std::string& folder) {
  return RunCommand(std::string(MIVO_LOGCAT_PATH) + " --ring " + folder +
                    "/mivodocslog.txt 2>/dev/null")
      .output;
}

}  // namespace mivo_docs_testing

#endif  // MIVO_DOCS_API_MIVO_DOCS_TESTING_H_
