// libFuzzer entry: the opening of document-service replies - the envelope,
// its AES-CBC cipher text and padding, the JSON and the "ret" code - which
// all come from the network.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "docs/service/mivo_doc_token.h"
#include "docs/service/mivo_request_envelope.h"
#include "docs/service/mivo_service_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = std::make_shared<std::string>(
      reinterpret_cast<const char*>(data), size);
  std::string text;
  for (int32_t type : {0, 1, 2}) MIVO::DecodeRespBody(*body, text, type);
  MIVO::UTILS::JsonNode document;
  MIVO::DecodeServiceReply(1, 0, body, &document);
  MIVO::ReadDocTokenReply(1, 0, body);
  return 0;
}
