/*
 * Turns requests into protobuf packets behind a 6-byte header and turns received packets back into
 * result records. An encoder fills its message through SetIdentity, adds the fields of its own and
 * hands it to EncodePacket, which gives header and body or an empty string. A decoder starts with
 * DecodeHead: the outcome is set to a decode error, ParseBody checks the lengths and parses, then
 * the request id and the server's code are read. When DecodeHead returns false, that error stands
 * and the data is not touched. Nothing is remembered between calls.
 */
#include "kernel/modules/dns/mivons_codec.h"

#include <climits>

#include "kernel/mivo_connection_util.h"
#include "kernel/modules/dns/mivons.pb.h"
#include "kernel/modules/dns/mivons_addr_lists.h"

namespace MIVO {
namespace CONNECTION {
namespace {

// The identity head that all four requests share (at different numbers).
template <typename Request>
void SetIdentity(const std::string& requestId, const ConnectionAppInfo& appInfo,
                 Request& request) {
  // The setters run even for zeros and empty texts, which marks the fields as present and puts
  // them on the wire: app id 0 still travels as the bytes 10 00 in an entrances request.
  request.set_request_id(requestId);
  request.set_app_id(appInfo.appId);
  request.set_biz_type(appInfo.bizType);
  request.set_env(GetEnvName(static_cast<int>(appInfo.env)));
  request.set_id_name(appInfo.idName);
  request.set_second_id(appInfo.extraId);
}

// Header and body are built in one area of the caller's stack; only the
// bytes in use are copied out.
std::string EncodePacket(u16 command, const google::protobuf::MessageLite& body) {
  // Measured first because the length goes into the header ahead of the body, and because this
  // test is what keeps the writes inside `area`. A body of exactly 2048 bytes still passes.
  const size_t length = body.ByteSizeLong();
  if (length > kMivoNSMaxBodySize) return std::string();
  unsigned char area[kMivoNSHeaderSize + kMivoNSMaxBodySize];
  area[0] = 0xAF;
  area[1] = 0x00;
  // Shifts give the high byte first on any machine. Command 1 with a 23-byte body makes bytes 2-5
  // read 00 01 00 17; the body limit keeps the length well within 16 bits.
  area[2] = static_cast<unsigned char>(command >> 8);
  area[3] = static_cast<unsigned char>(command & 0xFF);
  area[4] = static_cast<unsigned char>(length >> 8);
  area[5] = static_cast<unsigned char>(length & 0xFF);
  // On failure the partly filled area is dropped, so a caller gets either a complete packet or an
  // empty string.
  if (!body.SerializeToArray(area + kMivoNSHeaderSize,
                             static_cast<int>(length))) {
    return std::string();
  }
  // The explicit length is needed: packets contain zero bytes, the first at index 1, where a
  // string built from the pointer alone would end.
  return std::string(reinterpret_cast<const char*>(area),
                     kMivoNSHeaderSize + length);
}

// Parses the body that the header announces. False for no packet, a packet
// of header size or less, a body shorter than announced, or bad encoding.
bool ParseBody(const char* packet, size_t size,
               google::protobuf::MessageLite& body) {
  // The size test must come before the rest: it makes bytes 4 and 5 readable and keeps the
  // subtraction below from wrapping round.
  if (!packet || size <= kMivoNSHeaderSize) return false;
  // Read as unsigned, since a signed char of 0x80 or more would turn negative and spoil the
  // length. Bytes 01 2C give 256 + 44 = 300.
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(packet);
  const size_t length = (static_cast<size_t>(bytes[4]) << 8) | bytes[5];
  // With 20 bytes announced, a packet of 26 bytes passes and one of 25 does not. Bytes beyond the
  // announced body are left unparsed.
  if (size - kMivoNSHeaderSize < length) return false;
  return body.ParseFromArray(packet + kMivoNSHeaderSize,
                             static_cast<int>(length));
}

// The code and message of a parsed answer. A server code n != 0 is reported
// as 6200000 + n; a sum that leaves the 32-bit range, or that comes to 0 and
// would read as success, is no valid report and counts as undecodable.
template <typename Response>
bool TakeServerCode(const Response& response, int32_t& code,
                    std::string& message) {
  if (response.code() == 0) {
    code = kMivoNSSuccess;
    message.clear();
    return true;
  }
  // Widened before the addition, which could overflow in 32 bits. No lower bound is tested because
  // the base is positive: even INT32_MIN + 6200000 fits.
  const int64_t sum =
      static_cast<int64_t>(kMivoNSServerCodeBase) + response.code();
  if (sum > INT32_MAX || sum == 0) return false;
  // The outputs change only after the checks, so a false return leaves the decode error that
  // DecodeHead stored.
  code = static_cast<int32_t>(sum);
  message = response.message();
  return true;
}

// Steps shared by the decoders: mark the record undecodable, parse, take the
// request id (whatever the server's code: the caller compares it before it
// believes anything else of the answer), take the server's code. True when
// the answer's data may be mapped.
template <typename Response>
bool DecodeHead(const char* packet, size_t size, Response& response,
                std::string& requestId, int32_t& code, std::string& message) {
  code = kMivoNSDecodeError;
  message = MivoNSErrorText(kMivoNSDecodeError);
  if (!ParseBody(packet, size, response)) return false;
  // Taken before the code is judged, so an answer with an unusable code still delivers its id. If
  // the answer has no data, protobuf supplies an empty default message and the id becomes empty.
  requestId = response.data().request_id();
  return TakeServerCode(response, code, message);
}

}  // namespace

u32 MivoNSTtlToMs(int32_t seconds) {
  // Multiplied in 64 bits so that the clamps see the true product: 2147484 s gives 2147484000,
  // which is over the limit and becomes 2147483647.
  const int64_t ms = static_cast<int64_t>(seconds) * 1000;
  if (ms < 0) return 0;
  if (ms > INT32_MAX) return INT32_MAX;
  return static_cast<u32>(ms);
}

std::string EncodeGetEntrancesRequest(const std::string& requestId,
                                      const MivoNSServiceFlags& flags,
                                      const ConnectionAppInfo& appInfo) {
  proto_mivons::GetEntrancesRequest request;
  SetIdentity(requestId, appInfo, request);
  u32 serviceFlags = 0;
  // Flags are tested for non-zero, not copied as numbers, so {7, 200} gives 1 | 2 = 3.
  if (flags[0]) serviceFlags |= proto_mivons::ServiceFlagFlexible;
  if (flags[1]) serviceFlags |= proto_mivons::ServiceFlagUnifydispatch;
  request.set_service_flags(serviceFlags);
  return EncodePacket(kMivoNSCmdGetEntrancesRequest, request);
}

std::string EncodeResolveDomainRequest(const std::string& requestId,
                                       const std::string& domain,
                                       const ConnectionAppInfo& appInfo) {
  proto_mivons::ResolveDomainRequest request;
  SetIdentity(requestId, appInfo, request);
  request.set_domain(domain);
  return EncodePacket(kMivoNSCmdResolveDomainRequest, request);
}

std::string EncodeGetDetectConfigAddrRequest(const std::string& requestId,
                                             const ConnectionAppInfo& appInfo) {
  proto_mivons::GetDetectConfigAddrRequest request;
  SetIdentity(requestId, appInfo, request);
  return EncodePacket(kMivoNSCmdGetDetectConfigAddrRequest, request);
}

std::string EncodeGetNtpAddrsRequest(const std::string& requestId,
                                     const ConnectionAppInfo& appInfo) {
  proto_mivons::GetNtpAddrsRequest request;
  SetIdentity(requestId, appInfo, request);
  return EncodePacket(kMivoNSCmdGetNtpAddrsRequest, request);
}

void DecodeGetEntrancesResponse(const char* packet, size_t size,
                                std::string& requestId,
                                MivoNSInitResult& result) {
  proto_mivons::GetEntrancesResponse response;
  if (!DecodeHead(packet, size, response, requestId, result.code,
                  result.message)) {
    return;
  }
  // A refused entrances request carries nothing else.
  if (result.code != kMivoNSSuccess) return;
  const proto_mivons::GetEntrancesResponseData& data = response.data();
  result.strategy = data.strategy();
  DecodeMivoNSAddrList(data.ns_addrs(), result.nameServiceAddresses);
  // No QUIC target is passed here, so QUIC entries in the flexible list are skipped; the unified
  // dispatch list below does have one.
  DecodeServiceAddrList(data.flexible_addrs(), &result.flexibleHttp,
                        &result.flexibleHttps, nullptr);
  DecodeServiceAddrList(data.unifydispatch_addrs(), &result.unifyDispatchHttp,
                        &result.unifyDispatchHttps, &result.unifyDispatchQuic);
  result.ttlMs = MivoNSTtlToMs(data.ttl());
  result.extraValue = data.extra_value();
}

void DecodeRedirect(const char* packet, size_t size, std::string& requestId,
                    int32_t& code, std::string& message,
                    std::vector<NameServiceAddress>& addresses) {
  proto_mivons::Redirect response;
  // False means a decode error only. An answer with server code 4 goes on and appends its
  // addresses, so the caller has to look at `code` before using them.
  if (!DecodeHead(packet, size, response, requestId, code, message)) return;
  const proto_mivons::RedirectData& data = response.data();
  DecodeMivoNSAddrList(data.ns_addrs(), addresses);
}

void DecodeResolveDomainResponse(const char* packet, size_t size,
                                 std::string& requestId,
                                 MivoNSDomainResolveResult& result) {
  proto_mivons::ResolveDomainResponse response;
  if (!DecodeHead(packet, size, response, requestId, result.code,
                  result.message)) {
    return;
  }
  const proto_mivons::ResolveDomainResponseData& data = response.data();
  // IPv4 addresses go in ahead of IPv6 ones, whatever their order on the wire. Only the address
  // list and the TTL are filled; the record's host and port stay as they were.
  for (const std::string& ip : data.ipv4_addrs()) {
    result.address.ips.push_back(MivoNSIPInfo{ip, kMivoNSFamilyIPv4});
  }
  for (const std::string& ip : data.ipv6_addrs()) {
    result.address.ips.push_back(MivoNSIPInfo{ip, kMivoNSFamilyIPv6});
  }
  result.ttlMs = MivoNSTtlToMs(data.ttl());
}

void DecodeGetDetectConfigAddrResponse(const char* packet, size_t size,
                                       std::string& requestId,
                                       MivoNSNetworkTraceConfigResult& result) {
  proto_mivons::GetDetectConfigAddrResponse response;
  if (!DecodeHead(packet, size, response, requestId, result.code,
                  result.message)) {
    return;
  }
  const proto_mivons::GetDetectConfigAddrResponseData& data = response.data();
  // An assignment, unlike the appended lists: an answer without data replaces an earlier address
  // with an empty text.
  result.detectConfigAddr = data.detect_config_addr();
}

void DecodeGetNtpAddrsResponse(const char* packet, size_t size,
                               std::string& requestId,
                               MivoNSNtpServerConfigResult& result) {
  proto_mivons::GetNtpAddrsResponse response;
  if (!DecodeHead(packet, size, response, requestId, result.code,
                  result.message)) {
    return;
  }
  const proto_mivons::GetNtpAddrsResponseData& data = response.data();
  // Appended in the server's order, so a record used twice keeps the addresses of both answers.
  for (const std::string& address : data.ntp_addrs()) {
    result.ntpServerAddrs.push_back(address);
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
