// Syntax of deployment configuration files, shared by the library and by the
// build step that embeds the repository's file.
#ifndef MIVO_CONFIG_MIVO_DEPLOYMENT_LINES_H_
#define MIVO_CONFIG_MIVO_DEPLOYMENT_LINES_H_

#include <string>
#include <utility>
#include <vector>

namespace MIVO {
namespace CONFIG {

using DeploymentEntries = std::vector<std::pair<std::string, std::string>>;

// Splits `text` into its "key = value" entries, in file order. Blank lines and
// lines whose first non-blank character is '#' are skipped; blanks around key
// and value are dropped. A line without '=', an empty key, a key with other
// characters than a-z, 0-9 and '_', or a key given twice is an error: false,
// with `error` naming the line.
bool ParseDeploymentLines(const std::string& text, DeploymentEntries* entries,
                          std::string* error);

// Whether `key` names a file ("_file" suffix).
bool IsDeploymentFileKey(const std::string& key);

}  // namespace CONFIG
}  // namespace MIVO

#endif  // MIVO_CONFIG_MIVO_DEPLOYMENT_LINES_H_
