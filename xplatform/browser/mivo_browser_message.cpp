/*
 * Cuts the byte stream of the browser's pipe into NUL-terminated messages, parses them and builds
 * the JSON of commands. Bytes enter through Append and leave through Next, one message per call
 * until it returns false; ParseDevToolsMessage then tells a reply from an event by whether there
 * is an id. JsonParams collects parameters whose finished text fits BuildCommand.
 * ParseBridgePayload reads the smaller JSON that the page itself writes. The splitter keeps its
 * position between calls and takes no lock, so its callers must not overlap.
 */
#include "xplatform/browser/mivo_browser_message.h"

#include <string.h>

#include "utils/mivojson.h"

namespace MIVO {
namespace BROWSER {

namespace {

// Once this much of the buffer is consumed, the rest moves to the front.
const size_t kCompactAfter = 1 << 20;

// The index is the BridgeMethod value in both directions, so the order must match the enum, and
// the loop bound in ParseBridgePayload must match the length.
const char* const kBridgeMethodNames[] = {
    "syncCurrentPage",
    "syncCurrentStep",
    "syncCurrentElement",
    "uploadLog",
};

}  // namespace

PipeMessageSplitter::PipeMessageSplitter(size_t max_message_bytes)
    : max_message_bytes_(max_message_bytes) {}

// False means the stream is broken for good: later calls to Append and Next fail too.
bool PipeMessageSplitter::Append(const char* data, size_t size) {
  if (broken_) return false;
  if (start_ > 0 && (start_ >= kCompactAfter || start_ == buffer_.size())) {
    buffer_.erase(0, start_);
    // Both offsets are at or past start_, so they shift with the erased bytes without going below
    // zero.
    scan_ -= start_;
    tail_start_ -= start_;
    start_ = 0;
  }
  const size_t old_size = buffer_.size();
  buffer_.append(data, size);
  // Searching the new bytes is enough: without a NUL among them, tail_start_ still holds. With
  // "abc", NUL, "defg" in an empty buffer it becomes 4, leaving 4 bytes pending.
  const void* last_nul = memrchr(buffer_.data() + old_size, '\0', size);
  if (last_nul != nullptr) {
    tail_start_ = static_cast<const char*>(last_nul) - buffer_.data() + 1;
  }
  // The message still waiting for its NUL may not pass the limit.
  if (buffer_.size() - tail_start_ > max_message_bytes_) {
    broken_ = true;
    buffer_.clear();
    start_ = scan_ = tail_start_ = 0;
    return false;
  }
  return true;
}

bool PipeMessageSplitter::Next(std::string* message) {
  if (broken_) return false;
  const char* base = buffer_.data();
  const void* nul = memchr(base + scan_, '\0', buffer_.size() - scan_);
  if (nul == nullptr) {
    // These bytes hold no NUL, so the next search begins with what Append adds; a long message
    // arriving in pieces is not rescanned each time.
    scan_ = buffer_.size();
    return false;
  }
  const size_t end = static_cast<const char*>(nul) - base;
  // Append measures only the unfinished tail, so an oversized message that arrived together with
  // its NUL is caught here.
  if (end - start_ > max_message_bytes_) {
    broken_ = true;
    buffer_.clear();
    start_ = scan_ = tail_start_ = 0;
    return false;
  }
  message->assign(base + start_, end - start_);
  start_ = scan_ = end + 1;
  return true;
}

// On success, result and params may point into out->document and last only as long as it stays
// unchanged. After false, out may be partly filled.
bool ParseDevToolsMessage(const std::string& text, DevToolsMessage* out) {
  out->id = -1;
  out->method.clear();
  out->session_id.clear();
  out->result = nullptr;
  out->params = nullptr;
  out->error.clear();
  rapidjson::Document& doc = out->document;
  if (!UTILS::ParseBounded(text.data(), text.size(), kMaxBrowserMessageValues,
                           &doc) ||
      !doc.IsObject()) {
    return false;
  }
  out->session_id = JsonString(&doc, "sessionId");

  auto id = doc.FindMember("id");
  if (id != doc.MemberEnd()) {
    // Negative ids are refused because -1 marks an event.
    if (!id->value.IsInt64() || id->value.GetInt64() < 0) return false;
    const rapidjson::Value* error = JsonObject(&doc, "error");
    const rapidjson::Value* result = JsonObject(&doc, "result");
    if (error != nullptr) {
      out->error = JsonString(error, "message");
      // An empty error stands for success, so a failure without a message needs some text.
      if (out->error.empty()) out->error = "error";
    } else if (result != nullptr) {
      out->result = result;
    } else {
      return false;
    }
    out->id = id->value.GetInt64();
    return true;
  }
  out->method = JsonString(&doc, "method");
  if (out->method.empty()) return false;
  out->params = JsonObject(&doc, "params");
  // Static, because params still points to it after the return; an event's params is thus never
  // null.
  static const rapidjson::Value kEmptyObject(rapidjson::kObjectType);
  if (out->params == nullptr) out->params = &kEmptyObject;
  return true;
}

std::string JsonString(const rapidjson::Value* object, const char* name) {
  if (object == nullptr || !object->IsObject()) return std::string();
  auto it = object->FindMember(name);
  if (it == object->MemberEnd() || !it->value.IsString()) return std::string();
  return std::string(it->value.GetString(), it->value.GetStringLength());
}

// Absent, fractional and out-of-range numbers all give 0, the same as a real 0.
int64_t JsonInt(const rapidjson::Value* object, const char* name) {
  if (object == nullptr || !object->IsObject()) return 0;
  auto it = object->FindMember(name);
  if (it == object->MemberEnd() || !it->value.IsInt64()) return 0;
  return it->value.GetInt64();
}

const rapidjson::Value* JsonObject(const rapidjson::Value* object,
                                   const char* name) {
  if (object == nullptr || !object->IsObject()) return nullptr;
  auto it = object->FindMember(name);
  if (it == object->MemberEnd() || !it->value.IsObject()) return nullptr;
  return &it->value;
}

JsonParams::JsonParams() : writer_(buffer_) { writer_.StartObject(); }

JsonParams& JsonParams::Str(const char* name, const std::string& value) {
  writer_.Key(name);
  writer_.String(value.data(), static_cast<rapidjson::SizeType>(value.size()));
  return *this;
}

JsonParams& JsonParams::Int(const char* name, int64_t value) {
  writer_.Key(name);
  writer_.Int64(value);
  return *this;
}

// The value must be finite, as JSON has no form for NaN or infinity.
JsonParams& JsonParams::Num(const char* name, double value) {
  writer_.Key(name);
  writer_.Double(value);
  return *this;
}

JsonParams& JsonParams::Bool(const char* name, bool value) {
  writer_.Key(name);
  writer_.Bool(value);
  return *this;
}

// The text is copied unchecked, so it must be one complete JSON value.
JsonParams& JsonParams::Raw(const char* name, const std::string& json) {
  writer_.Key(name);
  writer_.RawValue(json.data(), json.size(), rapidjson::kObjectType);
  return *this;
}

// Closes the object the constructor opened, so it is called once, after the last parameter.
std::string JsonParams::Done() {
  writer_.EndObject();
  return std::string(buffer_.GetString(), buffer_.GetSize());
}

// params_json must be a complete object, "{}" when there are no parameters. The NUL that ends a
// message on the pipe is not added here.
std::string BuildCommand(int64_t id, const char* method,
                         const std::string& params_json,
                         const std::string& session_id) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  writer.StartObject();
  writer.Key("id");
  writer.Int64(id);
  writer.Key("method");
  writer.String(method);
  writer.Key("params");
  writer.RawValue(params_json.data(), params_json.size(),
                  rapidjson::kObjectType);
  if (!session_id.empty()) {
    writer.Key("sessionId");
    writer.String(session_id.data(),
                  static_cast<rapidjson::SizeType>(session_id.size()));
  }
  writer.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize());
}

const char* BridgeMethodName(BridgeMethod method) {
  return kBridgeMethodNames[static_cast<int>(method)];
}

// Both outputs are written only on a match; an unknown name returns false and leaves them alone.
bool ParseBridgePayload(const std::string& payload, BridgeMethod* method,
                        std::string* text) {
  rapidjson::Document doc;
  // The page writes this text: two strings are all it may hold.
  if (!UTILS::ParseBounded(payload.data(), payload.size(), 3, &doc) ||
      !doc.IsObject()) {
    return false;
  }
  auto m = doc.FindMember("m");
  auto t = doc.FindMember("t");
  if (m == doc.MemberEnd() || t == doc.MemberEnd() || !m->value.IsString() ||
      !t->value.IsString()) {
    return false;
  }
  const std::string name(m->value.GetString(), m->value.GetStringLength());
  for (int i = 0; i < 4; ++i) {
    if (name == kBridgeMethodNames[i]) {
      *method = static_cast<BridgeMethod>(i);
      // Strings may carry NULs inside; the page's text ends at the first.
      text->assign(t->value.GetString(),
                   strnlen(t->value.GetString(), t->value.GetStringLength()));
      return true;
    }
  }
  return false;
}

}  // namespace BROWSER
}  // namespace MIVO
