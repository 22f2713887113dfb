// libFuzzer entry: parses arbitrary bytes and walks whatever came out.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "utils/mivojson.h"

namespace {

void Touch(const MIVO::UTILS::JsonNode& node) {
  (void)node.AsInt();
  (void)node.AsUInt64();
  (void)node.AsDouble();
  (void)node.AsBool();
  (void)node.AsStdString();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  MIVO::UTILS::JsonNode node;
  const bool parsed = node.Parse(text.c_str());
  // A bounded parse accepts only what the plain one does, and builds the
  // same tree.
  MIVO::UTILS::JsonNode bounded;
  if (bounded.Parse(text.c_str(), 64)) {
    if (!parsed || bounded.ToString() != node.ToString()) __builtin_trap();
  }
  if (!parsed) return 0;
  Touch(node);
  std::string written = node.ToString();
  // What the writer produces must parse again. (The texts may differ in the
  // last digit of a double: the default number parsing is not exact. A
  // number that overflowed to infinity cannot be written at all.)
  MIVO::UTILS::JsonNode again(written.c_str());
  if (!written.empty() && !again.IsValid()) __builtin_trap();
  for (unsigned i = 0; i < node.Size() && i < 8; ++i) Touch(node.GetAt(i));
  Touch(node.GetMember("a"));
  node.RemoveMember("a");
  return 0;
}
