// libFuzzer entry: runs arbitrary bytes through every name-service decoder
// and the redirect choice, once as they are and once with a header whose
// body length matches the bytes, and checks what the decoders promise:
//   - the code is 0, 6100001 "Decode Error", or 6200000 + the server's code
//     with the server's message (a sum beyond 32 bits, or of 0, is
//     undecodable);
//   - 0 only for a body that parses with server code 0;
//   - the request id output is the answer's whenever the body parses, and
//     unchanged otherwise;
//   - TTLs stay within [0, 2147483647] ms, families are 2 or 23.
#include <stddef.h>
#include <stdint.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "kernel/modules/dns/mivons.pb.h"
#include "kernel/modules/dns/mivons_codec.h"
#include "kernel/modules/dns/mivons_redirect.h"

namespace {

using namespace MIVO::CONNECTION;

const char kUntouched[] = "\x01untouched";

void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// What the answer says on its own: whether the body parses, and its code.
template <typename Response>
bool ParseIndependently(const std::string& packet, Response& response) {
  if (packet.size() <= kMivoNSHeaderSize) return false;
  const size_t length = (static_cast<unsigned char>(packet[4]) << 8) |
                        static_cast<unsigned char>(packet[5]);
  if (packet.size() - kMivoNSHeaderSize < length) return false;
  return response.ParseFromArray(packet.data() + kMivoNSHeaderSize,
                                 static_cast<int>(length));
}

// Checks the code and message; returns whether the data could be taken.
template <typename Response>
bool CheckOutcome(const std::string& packet, int32_t code,
                  const std::string& message) {
  Response response;
  if (!ParseIndependently(packet, response)) {
    Require(code == kMivoNSDecodeError && message == "Decode Error");
    return false;
  }
  if (response.code() == 0) {
    Require(code == kMivoNSSuccess && message.empty());
    return true;
  }
  // A report that would leave 32 bits, or read as success, is undecodable.
  const int64_t sum =
      static_cast<int64_t>(kMivoNSServerCodeBase) + response.code();
  if (sum > INT32_MAX || sum == 0) {
    Require(code == kMivoNSDecodeError && message == "Decode Error");
    return false;
  }
  Require(code == sum && message == response.message());
  return true;
}

// The request id output against what the body says on its own.
template <typename Response>
void CheckRequestId(const std::string& packet, const std::string& requestId) {
  Response response;
  if (!ParseIndependently(packet, response)) {
    Require(requestId == kUntouched);
  } else {
    Require(requestId == response.data().request_id());
  }
}

void CheckIps(const std::vector<MivoNSIPInfo>& ips) {
  for (const MivoNSIPInfo& ip : ips) {
    Require(ip.family == kMivoNSFamilyIPv4 || ip.family == kMivoNSFamilyIPv6);
  }
}

void CheckPorts(const std::vector<NameServiceAddress>& list) {
  for (const NameServiceAddress& a : list) {
    Require(a.port >= 0 && a.port <= 0xFFFF);
  }
}

void CheckRedirectChoice(const std::vector<NameServiceAddress>& list,
                         int32_t own) {
  const int32_t other =
      own == kMivoNSProtocolUDP ? kMivoNSProtocolTCP : kMivoNSProtocolUDP;
  const NameServiceAddress chosen = ChooseRedirectAddress(list, own);
  for (size_t i = list.size(); i-- > 0;) {
    if (list[i].protocol == other || list[i].host.empty()) continue;
    Require(chosen.host == list[i].host && chosen.port == list[i].port &&
            chosen.family == list[i].family);
    return;
  }
  Require(chosen.host.empty() && chosen.port == 0);
}

// `data` is exactly `size` bytes long, so a read past them is caught.
void DecodeAll(const char* data, size_t size) {
  const std::string packet(data, size);
  {
    std::string requestId = kUntouched;
    MivoNSInitResult result;
    DecodeGetEntrancesResponse(data, size, requestId, result);
    CheckOutcome<proto_mivons::GetEntrancesResponse>(packet, result.code,
                                                     result.message);
    CheckRequestId<proto_mivons::GetEntrancesResponse>(packet, requestId);
    Require(result.ttlMs <= INT32_MAX);
    for (const NameServiceAddress& a : result.nameServiceAddresses) {
      Require(a.protocol == kMivoNSProtocolTCP ||
              a.protocol == kMivoNSProtocolUDP);
    }
    CheckPorts(result.nameServiceAddresses);
    CheckIps(result.unifyDispatchQuic.ips);
  }
  {
    std::string requestId = kUntouched;
    int32_t code = -1;
    std::string message;
    std::vector<NameServiceAddress> addresses;
    DecodeRedirect(data, size, requestId, code, message, addresses);
    const bool taken =
        CheckOutcome<proto_mivons::Redirect>(packet, code, message);
    CheckRequestId<proto_mivons::Redirect>(packet, requestId);
    Require(taken || addresses.empty());
    CheckPorts(addresses);
    CheckRedirectChoice(addresses, kMivoNSProtocolTCP);
    CheckRedirectChoice(addresses, kMivoNSProtocolUDP);
  }
  {
    std::string requestId = kUntouched;
    MivoNSDomainResolveResult result;
    DecodeResolveDomainResponse(data, size, requestId, result);
    const bool taken = CheckOutcome<proto_mivons::ResolveDomainResponse>(
        packet, result.code, result.message);
    CheckRequestId<proto_mivons::ResolveDomainResponse>(packet, requestId);
    Require(taken || result.address.ips.empty());
    Require(result.ttlMs <= INT32_MAX);
    Require(result.address.host.empty() && result.address.port == 0);
    CheckIps(result.address.ips);
  }
  {
    std::string requestId = kUntouched;
    MivoNSNetworkTraceConfigResult result;
    DecodeGetDetectConfigAddrResponse(data, size, requestId, result);
    CheckOutcome<proto_mivons::GetDetectConfigAddrResponse>(
        packet, result.code, result.message);
    CheckRequestId<proto_mivons::GetDetectConfigAddrResponse>(packet,
                                                              requestId);
  }
  {
    std::string requestId = kUntouched;
    MivoNSNtpServerConfigResult result;
    DecodeGetNtpAddrsResponse(data, size, requestId, result);
    const bool taken = CheckOutcome<proto_mivons::GetNtpAddrsResponse>(
        packet, result.code, result.message);
    CheckRequestId<proto_mivons::GetNtpAddrsResponse>(packet, requestId);
    Require(taken || result.ntpServerAddrs.empty());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  DecodeAll(reinterpret_cast<const char*>(data), size);
  // The same bytes behind a header that announces them all, so the body
  // parsers are reached whatever the first bytes hold.
  if (size >= kMivoNSHeaderSize && size - kMivoNSHeaderSize <= 0xFFFF) {
    std::unique_ptr<char[]> packet(new char[size]);
    memcpy(packet.get(), data, size);
    const size_t length = size - kMivoNSHeaderSize;
    packet[4] = static_cast<char>(length >> 8);
    packet[5] = static_cast<char>(length & 0xFF);
    DecodeAll(packet.get(), size);
  }
  return 0;
}
