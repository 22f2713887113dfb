// libFuzzer entry: the decoders of the document library that read bytes
// from outside - stored or downloaded content files (both modes), the
// preference document, and application tokens. The first input byte picks
// the decoder.
#include <stddef.h>
#include <stdint.h>

#include <string>

#include "docs/api/mivo_app_token.h"
#include "docs/api/mivo_local_storage.h"
#include "docs/api/mivo_settings.h"

namespace {

MIVO::MivoLocalStorage& Storage() {
  static MIVO::MivoLocalStorage* storage = new MIVO::MivoLocalStorage(
      "",
      [] {
        MIVO::MivoLocalStorage::Identity identity;
        identity.app_id = 12345;
        identity.sign.assign(32, '\x5a');
        return identity;
      },
      [](std::function<void()>) {});
  return *storage;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 4) {
    case 0:
    case 1: {
      const bool withAppKey = data[0] % 4 == 0;
      mivo::strutf8 out;
      Storage().DecodeContent(
          mivo::strutf8(input.data(), static_cast<int>(input.size())), out,
          withAppKey);
      if (!out.empty()) {
        // What decodes must encode and decode to the same text again.
        mivo::strutf8 stored;
        Storage().EncodeContent(out, stored, withAppKey);
        mivo::strutf8 again;
        Storage().DecodeContent(stored, again, withAppKey);
        if (!(again == out)) __builtin_trap();
      }
      break;
    }
    case 2: {
      MIVO::MivoSettings settings;
      settings.ParsePreference(input.c_str());
      (void)settings.GetFileTypeSizeLimit(4);
      break;
    }
    case 3: {
      uint32_t appId = 0;
      std::string sign;
      MIVO::DecryptAppInfo(input, appId, sign);
      break;
    }
  }
  return 0;
}
