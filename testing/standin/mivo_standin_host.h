// Runs the Python stand-in services (mivo_standin.py beside this file) as a
// child process and drives them through their control channel: one command
// line on the child's standard input, one answer on its standard output.
//
// The stand-in is one HTTPS server with one certificate chain; tests give it
// a leaf of the test PKI (testing/http) that names the hosts it plays, and
// the deployment files it reads the same way the library does. Inside the
// private network namespace (testing/netns) it listens on the addresses of
// the namespace's test names, e.g. "127.0.0.2:443" for docs.test.
//
// All member functions may be called from any thread; commands are
// serialised. The destructor stops the child and waits for it.
#ifndef MIVO_TESTING_STANDIN_MIVO_STANDIN_HOST_H_
#define MIVO_TESTING_STANDIN_MIVO_STANDIN_HOST_H_

#include <sys/types.h>

#include <mutex>
#include <string>
#include <vector>

namespace mivo_testing {

struct StandInOptions {
  std::string certPath;      // leaf certificate (PEM)
  std::string keyPath;       // its private key (PEM)
  std::string rootCertPath;  // served as the root certificate bundle
  // Read in order, later entries winning (the embedded configuration
  // first, then the override the library reads).
  std::vector<std::string> deploymentFiles;
  // "address:port"; port 0 picks a free one.
  std::vector<std::string> listen;
};

struct StandInRequest {
  std::string method;
  std::string target;  // as on the request line, query included
  std::string path;    // without the query; leading "//" read as "/"
  std::string sni;     // TLS server name the client sent; empty when none
};

class StandInHost {
 public:
  // Starts the child and waits for its "ready" line; running() tells
  // whether that worked.
  explicit StandInHost(const StandInOptions& options);
  ~StandInHost();

  StandInHost(const StandInHost&) = delete;
  StandInHost& operator=(const StandInHost&) = delete;

  bool running() const { return pid_ > 0 && !ports_.empty(); }
  const std::vector<int>& ports() const { return ports_; }

  // Sends one command line; returns its one-line answer ("ok ..." or
  // "error ..."), or "" when the child is gone.
  std::string Command(const std::string& line);
  // True when the answer starts with "ok".
  bool Ok(const std::string& line);

  // Every request recorded so far, in arrival order.
  std::vector<StandInRequest> Requests();
  // The requests of one path.
  std::vector<StandInRequest> RequestsFor(const std::string& path);
  // Waits (inside the stand-in) until `count` requests were recorded or
  // `timeoutMs` passed; returns the number recorded.
  size_t WaitForRequests(size_t count, int timeoutMs = 60000);
  // Waits until more than `seen` requests of `path` were recorded; false
  // when a wait for the next request of any path ran out first.
  bool WaitForMoreRequestsFor(const std::string& path, size_t seen,
                              int timeoutMs = 60000);
  // Counted waits on held ("hang") requests, as above.
  size_t WaitForHeld(size_t count, int timeoutMs = 60000);
  size_t WaitForHeldClientsClosed(size_t count, int timeoutMs = 60000);

  // The stand-in's source folder, and the test deployment override of the
  // private namespace (standin-deployment.conf).
  static std::string SourceFolder();
  // The deployment configuration the libraries embed.
  static std::string EmbeddedDeployment();
  // Writes the namespace's test deployment override with
  // root_ca_bundle_file naming `rootCertPath` to `path`; false on failure.
  static bool WriteNamespaceDeployment(const std::string& rootCertPath,
                                       const std::string& path);
  // The host names the leaf certificate carries in the namespace.
  static std::vector<std::string> NamespaceHostNames();
  // Options for the namespace: the leaf and its root, the embedded
  // configuration then the override at `deploymentPath`, and the addresses
  // of docs.test (bucket.docs.test), backup.test, to which the engine turns
  // after failures, and the file servers cdn1.test and cdn2.test.
  static StandInOptions NamespaceOptions(const std::string& certPath,
                                         const std::string& keyPath,
                                         const std::string& rootCertPath,
                                         const std::string& deploymentPath);

 private:
  std::string ReadLine();
  size_t CountedWait(const char* command, size_t count, int timeoutMs);

  std::mutex lock_;
  pid_t pid_ = -1;
  // Our end of the socket pair that is the child's standard input and
  // output (a socket, so a write to a dead child fails instead of raising
  // SIGPIPE).
  int channel_ = -1;
  std::string pending_;  // read but not yet returned
  std::vector<int> ports_;
};

}  // namespace mivo_testing

#endif  // MIVO_TESTING_STANDIN_MIVO_STANDIN_HOST_H_
