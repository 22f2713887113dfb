// libFuzzer entry: opens arbitrary bytes as a credential-service answer and
// reads credentials from it, and checks that any bytes carried as a request
// field come back unchanged.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "logger/mivo_log_protocol.h"
#include "logger/mivo_log_request_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The seeds are encrypted with this pair.
  const MIVO::LOGGER::MivoLogEnvelope envelope("0a1b2c3d4e5f6a7b",
                                               "9f8e7d6c5b4a3f2e");
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  mivo::strutf8 out;
  envelope.DecryptResponseBody(
      mivo::strutf8(bytes.c_str(), static_cast<int>(bytes.size())), out);
  MIVO::LOGGER::MivoLogCredentials credentials;
  if (MIVO::LOGGER::ReadCredentialAnswer(
          envelope, std::make_shared<std::string>(bytes), 0, &credentials) ==
          MIVO::LOGGER::kMivoLogUploadOk &&
      (credentials.bucket_name.empty() || credentials.object_name.empty())) {
    __builtin_trap();  // accepted credentials are complete
  }

  MIVO::LOGGER::MivoLogRequestMap map;
  map["v"] = bytes;
  const std::string json = MIVO::LOGGER::RequestMapToJsonText(map);
  mivo::strutf8 plain;
  if (!envelope.DecryptResponseBody(envelope.EncryptRequestBody(map), plain) ||
      std::string(plain.c_str(), plain.length()) != json) {
    __builtin_trap();
  }
  return 0;
}
