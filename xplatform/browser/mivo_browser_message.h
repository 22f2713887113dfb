// The browser's remote-debugging pipe, as bytes and as messages: the framing
// of the stream (every message is one JSON text ended by a NUL byte), the
// parse of one message into reply or event, the commands we write, and the
// payload that the page's bridge functions hand to their binding.
//
// Everything here reads untrusted bytes from another process and must stay
// safe for any input; none of it keeps state between threads.
#ifndef MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_MESSAGE_H_
#define MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_MESSAGE_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include "xplatform/browser/mivo_browser_bridge.h"

namespace MIVO {
namespace BROWSER {

// Splits the stream read from the pipe into NUL-ended messages. A message
// longer than `max_message_bytes` breaks the stream for good: Append
// returns false as soon as the open message passes the limit, Next when it
// meets one that arrived whole.
class PipeMessageSplitter {
 public:
  explicit PipeMessageSplitter(size_t max_message_bytes);

  bool Append(const char* data, size_t size);
  // Moves the next complete message (without its NUL) into `message`.
  bool Next(std::string* message);
  bool broken() const { return broken_; }
  // Bytes received that belong to no complete message yet.
  size_t pending_bytes() const { return buffer_.size() - start_; }

 private:
  size_t max_message_bytes_;
  std::string buffer_;
  size_t start_ = 0;  // first byte not yet handed out
  size_t scan_ = 0;   // first byte not yet searched for a NUL
  size_t tail_start_ = 0;  // first byte after the last NUL received
  bool broken_ = false;
};

// Values (scalars, objects and arrays) one message may hold. The answers to
// our commands and the events we enable hold a few dozen (a frame is one
// long string); a tree costs 16 bytes a value however short its text, so a
// message of the full size in tiny values would take eight times as much.
constexpr size_t kMaxBrowserMessageValues = 100000;

// One message of the browser: a reply (id >= 0) or an event (method set).
// Members point into `document`, which keeps its own copy of the text.
struct DevToolsMessage {
  int64_t id = -1;
  std::string method;
  std::string session_id;
  rapidjson::Document document;
  const rapidjson::Value* result = nullptr;  // reply without error
  const rapidjson::Value* params = nullptr;  // event parameters (an object)
  std::string error;                         // reply with error: its message

  bool is_reply() const { return id >= 0; }
};

// False for text that is no JSON object, holds more than
// kMaxBrowserMessageValues values, or is neither a reply (integer id >= 0
// with a result or error object) nor an event (string method). Nesting
// depth costs no call stack.
bool ParseDevToolsMessage(const std::string& text, DevToolsMessage* out);

// Members of a JSON object, empty or 0 when absent or of another type.
std::string JsonString(const rapidjson::Value* object, const char* name);
int64_t JsonInt(const rapidjson::Value* object, const char* name);
const rapidjson::Value* JsonObject(const rapidjson::Value* object,
                                   const char* name);

// Builds the parameter object of a command.
class JsonParams {
 public:
  JsonParams();
  JsonParams& Str(const char* name, const std::string& value);
  JsonParams& Int(const char* name, int64_t value);
  JsonParams& Num(const char* name, double value);
  JsonParams& Bool(const char* name, bool value);
  // `json` must be one valid JSON value.
  JsonParams& Raw(const char* name, const std::string& json);
  std::string Done();

 private:
  rapidjson::StringBuffer buffer_;
  rapidjson::Writer<rapidjson::StringBuffer> writer_;
};

// {"id":..,"method":..,"params":..[,"sessionId":..]} without the NUL.
// `params_json` must be a JSON object; an empty session is left out.
std::string BuildCommand(int64_t id, const char* method,
                         const std::string& params_json,
                         const std::string& session_id);

// The binding payload that the shim sends: {"m": method name, "t": text}.
// False for anything else, including unknown method names. The text is cut
// at its first NUL.
bool ParseBridgePayload(const std::string& payload, BridgeMethod* method,
                        std::string* text);

}  // namespace BROWSER
}  // namespace MIVO

#endif  // MIVO_XPLATFORM_BROWSER_MIVO_BROWSER_MESSAGE_H_
