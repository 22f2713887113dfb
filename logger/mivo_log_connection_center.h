// The logger's HTTP access: the two requests of a log upload (credential
// POST, object PUT) go through the process-wide HTTP facade, and every
// finish is moved from the engine's thread "hc" to the logger worker thread.
//
// The centre does not own the engine: it never starts or stops it, because
// the engine is the documents library's own (its owner starts it and sets
// its trusted roots). A request is sent only while the centre is started and
// the engine runs; otherwise nothing is sent, no finish ever comes, and the
// call says so, so that the caller can end its package at once.
//
// Finish code: the engine's error, or, for a transfer that ended with a
// status other than 200, that status bitwise-OR 1000000000.
//
// Thread-safe: Start, Stop and the requests may be called from any thread.
#ifndef MIVO_LOGGER_MIVO_LOG_CONNECTION_CENTER_H_
#define MIVO_LOGGER_MIVO_LOG_CONNECTION_CENTER_H_

#include <stdint.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace MIVO {
namespace CONNECTION {
class MivoConnectionHttp;
}  // namespace CONNECTION

namespace LOGGER {

// (seq, response body or null, code); called exactly once per sent request,
// on the logger worker thread (on "hc" while that worker is not running).
using MivoLogRequestCallback = std::function<void(
    uint32_t seq, std::shared_ptr<std::string> body, uint32_t code)>;

// Added to a final HTTP status other than 200 to make a finish code.
constexpr uint32_t kMivoLogHttpStatusFlag = 1000000000u;

// Tests shorten the whole-transfer limits of one try (the credential POST's
// 60 s, the PUT's 600 s) to see a dripping server cut off; 0 restores a
// default. Applies to requests set up from then on.
void SetLogTransferTimeoutsForTesting(uint32_t postMs, uint32_t putMs);

class MivoLogConnectionCenter {
 public:
  MivoLogConnectionCenter() = default;
  MivoLogConnectionCenter(const MivoLogConnectionCenter&) = delete;
  MivoLogConnectionCenter& operator=(const MivoLogConnectionCenter&) = delete;

  // Takes the process-wide facade; nothing while started.
  void Start();
  // Releases it; requests in flight still finish. Nothing while stopped.
  void Stop();
  bool IsStarted();

  // POST of `body` to `url` (connect timeout 30 s, up to 6 tries). Returns
  // the request's seq, or 0 when nothing was sent (centre stopped, engine
  // not running): then `finish` is never called.
  uint32_t PostRequest(const std::string& url, const std::string& body,
                       MivoLogRequestCallback finish);
  // PUT of the file at `filePath` to `url` with the header lines in order
  // (connect timeout 60 s, up to 6 tries). Same result rule.
  uint32_t PutFile(const std::string& url,
                   const std::vector<std::string>& headers,
                   const std::string& filePath, MivoLogRequestCallback finish);

 private:
  std::shared_ptr<CONNECTION::MivoConnectionHttp> Facade();

  std::mutex lock_;
  bool started_ = false;
  std::shared_ptr<CONNECTION::MivoConnectionHttp> facade_;
};

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_CONNECTION_CENTER_H_
