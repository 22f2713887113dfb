// Helpers of the tests that run the controller against the stand-in
// document service: callback slots, application registration, and the
// request bodies the stand-in opened.
#ifndef MIVO_DOCS_API_MIVO_DOC_SERVICE_TESTING_H_
#define MIVO_DOCS_API_MIVO_DOC_SERVICE_TESTING_H_

#include <stdint.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "docs/api/mivo_docs_impl.h"
#include "testing/mivo_hex_testing.h"
#include "testing/standin/mivo_standin_host.h"
#include "utils/mivojson.h"

namespace mivo_docs_testing {

// Sets each (MIVO::CallbackSlot, function) pair with a null context.
inline void SetCallbacks(MIVO::MivoDocsImpl* impl,
                         std::initializer_list<std::pair<int, void*>> slots) {
  for (const auto& slot : slots) {
    impl->callbacks().SetCallback(slot.first, slot.second, nullptr);
  }
}

// Registers application `appId` with signature `sign` at the stand-in.
inline bool RegisterApp(mivo_testing::StandInHost& host, unsigned appId,
                        const std::string& sign) {
  return host.Ok(
      "app " + std::to_string(appId) + " " +
      mivo::testing::ToHex(reinterpret_cast<const uint8_t*>(sign.data()),
                           sign.size()));
}

// The JSON array a "docs-bodies" / "docs-times" command answered, one
// node per element; empty when the command failed.
inline std::vector<MIVO::UTILS::JsonNode> DocServiceList(
    mivo_testing::StandInHost& host, const std::string& command) {
  const std::string answer = host.Command(command);
  std::vector<MIVO::UTILS::JsonNode> items;
  if (answer.compare(0, 3, "ok ") != 0) return items;
  MIVO::UTILS::JsonNode list(answer.substr(3).c_str());
  for (int i = 0; i < static_cast<int>(list.Size()); ++i) {
    items.push_back(list.GetAt(i));
  }
  return items;
}

// The opened bodies the stand-in received on `path`, in order.
inline std::vector<MIVO::UTILS::JsonNode> DocServiceBodies(
    mivo_testing::StandInHost& host, const std::string& path) {
  return DocServiceList(host, "docs-bodies " + path);
}

}  // namespace mivo_docs_testing

#endif  // MIVO_DOCS_API_MIVO_DOC_SERVICE_TESTING_H_
