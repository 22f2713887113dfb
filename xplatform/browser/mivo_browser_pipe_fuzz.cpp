// Feeds arbitrary bytes to the pipe reader as the browser would write them:
// split into messages at NULs (in chunks whose sizes the first byte picks),
// each message parsed, and every string member of each message tried as a
// bridge payload.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "xplatform/browser/mivo_browser_message.h"

namespace {

void TryPayloads(const rapidjson::Value& value) {
  if (value.IsString()) {
    MIVO::BROWSER::BridgeMethod method;
    std::string text;
    if (MIVO::BROWSER::ParseBridgePayload(
            std::string(value.GetString(), value.GetStringLength()), &method,
            &text)) {
      if (text.size() > value.GetStringLength()) __builtin_trap();
      if (MIVO::BROWSER::BridgeMethodName(method) == nullptr) __builtin_trap();
    }
  } else if (value.IsObject()) {
    for (auto& member : value.GetObject()) TryPayloads(member.value);
  } else if (value.IsArray()) {
    for (auto& item : value.GetArray()) TryPayloads(item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > (1u << 20)) return 0;
  const size_t chunk = 1 + data[0] % 64;
  const char* bytes = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;

  MIVO::BROWSER::PipeMessageSplitter splitter(4096);
  std::string message;
  size_t handed_out = 0;
  for (size_t offset = 0; offset < length; offset += chunk) {
    const size_t n = length - offset < chunk ? length - offset : chunk;
    if (!splitter.Append(bytes + offset, n)) break;
    while (splitter.Next(&message)) {
      if (message.size() > 4096) __builtin_trap();
      handed_out += message.size() + 1;
      if (handed_out > offset + n) __builtin_trap();
      MIVO::BROWSER::DevToolsMessage parsed;
      if (MIVO::BROWSER::ParseDevToolsMessage(message, &parsed)) {
        if (parsed.is_reply() == !parsed.method.empty()) __builtin_trap();
        if (parsed.params != nullptr) TryPayloads(*parsed.params);
        if (parsed.result != nullptr) TryPayloads(*parsed.result);
      }
    }
  }
  return 0;
}
