// Helpers shared by the tests of the document service client.
#ifndef MIVO_DOCS_SERVICE_MIVO_SERVICE_TESTING_H_
#define MIVO_DOCS_SERVICE_MIVO_SERVICE_TESTING_H_

#include <fstream>
#include <sstream>
#include <string>

namespace MIVO {
namespace service_testing {

// A committed fixed vector of testdata/ (see testdata/README).
inline std::string ReadTestData(const std::string& name) {
  std::ifstream in(std::string(MIVO_TEST_SOURCE_DIR) + "/testdata/" + name,
                   std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace service_testing
}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_SERVICE_TESTING_H_
