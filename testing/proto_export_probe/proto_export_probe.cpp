// The one public function of the message export probe: it encodes with both
// codecs, so their code and the message classes are linked in.
#include "kernel/modules/dns/mivons_codec.h"
#include "kernel/modules/net-detect/mivo_detect_packet.h"
#include "xplatform/common/mivodefs.h"

MIVO_EXTERN_C MIVO_EXPORT int mivo_proto_export_probe_size() {
  using namespace MIVO::CONNECTION;
  const ConnectionAppInfo identity;
  std::string detect;
  CMivoDetectPacket::EncodeDetectPackage("1", "", 0, identity, detect);
  return static_cast<int>(
      EncodeGetEntrancesRequest("1", {1, 1}, identity).size() + detect.size());
}
