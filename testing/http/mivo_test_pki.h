// A throw-away certificate set for TLS tests, generated with OpenSSL when a
// test run asks for it and written as PEM files into a temporary folder that
// goes with the object. Nothing of it is ever committed.
//
//   root        self-signed CA that the tests configure as trust root
//   good        leaf of root naming "localhost", the extra host names and
//               the IP address 127.0.0.1; valid from a day ago for 30 days
//   expired     like good, but its validity ended a day ago
//   notYetValid like good, but valid only from tomorrow
//   wrongName   leaf of root naming only "wrong-name.mivo.test", no address
//   otherRoot   a second, unrelated CA
//   otherLeaf   like good, but issued by otherRoot
#ifndef MIVO_TESTING_HTTP_MIVO_TEST_PKI_H_
#define MIVO_TESTING_HTTP_MIVO_TEST_PKI_H_

#include <time.h>

#include <memory>
#include <string>
#include <vector>

namespace mivo_testing {

// One certificate with its private key, as PEM text and as files.
struct TestCert {
  std::string certPem;
  std::string keyPem;
  std::string certPath;
  std::string keyPath;
  time_t notBefore = 0;
  time_t notAfter = 0;
};

class TestPki {
 public:
  // Host names every leaf but wrongName carries besides "localhost".
  static std::vector<std::string> DefaultHosts();

  // Generates the whole set; aborts the test binary (with a message) when
  // OpenSSL fails, since no TLS test could run then.
  explicit TestPki(const std::vector<std::string>& hosts = DefaultHosts());
  ~TestPki();  // removes the folder with everything in it

  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::string& folder() const { return folder_; }
  const std::vector<std::string>& hosts() const { return hosts_; }

  const TestCert& root() const { return root_; }
  const TestCert& good() const { return good_; }
  const TestCert& expired() const { return expired_; }
  const TestCert& notYetValid() const { return notYetValid_; }
  const TestCert& wrongName() const { return wrongName_; }
  const TestCert& otherRoot() const { return otherRoot_; }
  const TestCert& otherLeaf() const { return otherLeaf_; }

 private:
  std::string folder_;
  std::vector<std::string> hosts_;
  TestCert root_, good_, expired_, notYetValid_, wrongName_, otherRoot_,
      otherLeaf_;
};

// One set per test binary, generated on first use (key generation costs
// tens of milliseconds per certificate).
const TestPki& SharedTestPki();

}  // namespace mivo_testing

#endif  // MIVO_TESTING_HTTP_MIVO_TEST_PKI_H_
