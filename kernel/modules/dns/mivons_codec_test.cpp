/*
 * Checks the codec from both sides: fixed byte strings pin the wire format, and messages built
 * with the protobuf classes exercise the encoders and decoders field by field. Packet wraps a
 * message the way a server would, for the decoders to read; BodyOf checks the header of an encoded
 * packet and parses its body back. The later tests call the address list decoders and the error
 * text table directly. Many tests run over tables of cases and print the case's input on failure.
 * Records often start with marker values such as "kept" or "stale", to show what a decoder
 * overwrites and what it leaves.
 */
#include "kernel/modules/dns/mivons_codec.h"

#include <climits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kernel/modules/dns/mivons.pb.h"
#include "kernel/modules/dns/mivons_addr_lists.h"
#include "testing/mivo_hex_testing.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo::testing::FromHex;
using mivo::testing::ToHex;

// The default identity of the vectors: app 0, business 0, "online", no ids.
ConnectionAppInfo DefaultIdentity() { return ConnectionAppInfo(); }

// A received packet around `body` with `command`.
std::string Packet(u16 command, const google::protobuf::MessageLite& body) {
  // The header is written here by hand, not by the codec, so that a mistake in EncodePacket cannot
  // hide behind the same mistake in the test. The length has two bytes, so a body must stay below
  // 65536 bytes.
  const std::string bytes = body.SerializeAsString();
  std::string packet = {'\xAF', '\x00', static_cast<char>(command >> 8),
                        static_cast<char>(command & 0xFF),
                        static_cast<char>(bytes.size() >> 8),
                        static_cast<char>(bytes.size() & 0xFF)};
  return packet + bytes;
}

// The body of an encoded packet, after checking its header.
template <typename Message>
Message BodyOf(const std::string& packet, u16 command) {
  Message message;
  // Expectations are used instead of assertions because a gtest ASSERT cannot stand in a function
  // that returns a value. The plain test below then returns an empty message for a packet that is
  // too short, where indexing or substr would go out of range.
  EXPECT_GT(packet.size(), kMivoNSHeaderSize);
  if (packet.size() < kMivoNSHeaderSize) return message;
  EXPECT_EQ(ToHex(packet.substr(0, 2)), "af00");
  // The casts to unsigned char keep a byte of 0x80 or more from becoming negative before the
  // shift.
  EXPECT_EQ(((unsigned char)packet[2] << 8) | (unsigned char)packet[3],
            command);
  EXPECT_EQ(((unsigned char)packet[4] << 8) | (unsigned char)packet[5],
            static_cast<int>(packet.size() - kMivoNSHeaderSize));
  EXPECT_TRUE(message.ParseFromString(packet.substr(kMivoNSHeaderSize)));
  return message;
}

// --- Golden vectors ---------------------------------------------------------

TEST(MivoNSCodecGolden, EntrancesRequest) {
  // The body is 0x17 = 23 bytes. 0A 03 holds "1-2", 10 00 and 18 00 are the app and business
  // numbers at 0, 22 06 holds "online", 30 01 is the service flags, and 3A 00 and 42 00 are the
  // two empty ids. The zeros and empty texts are part of the format and must not drop out. Passing
  // the expected text through FromHex and ToHex evens out its spaces and letter case.
  EXPECT_EQ(ToHex(EncodeGetEntrancesRequest("1-2", {1, 0}, DefaultIdentity())),
            ToHex(FromHex("AF 00 00 01 00 17 0A 03 31 2D 32 10 00 18 00 22 06 "
                          "6F 6E 6C 69 6E 65 30 01 3A 00 42 00")));
}

TEST(MivoNSCodecGolden, ResolveAnswer) {
  // The body is 0x14 = 20 bytes: 1A 12 opens a data message of 18 bytes with the request id, one
  // IPv4 address and the TTL. The TTL bytes AC 02 are a varint, 0x2C + 2 * 128 = 300 seconds,
  // hence the 300000 ms below.
  const std::string golden = FromHex(
      "AF 00 00 07 00 14 1A 12 0A 03 31 2D 32 12 08 31 30 2E 30 2E 30 2E 31 "
      "20 AC 02");
  std::string requestId;
  MivoNSDomainResolveResult result;
  DecodeResolveDomainResponse(golden.data(), golden.size(), requestId, result);
  // The packet carries no code field at all; protobuf reads the absent number as 0, which counts
  // as success.
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(requestId, "1-2");
  ASSERT_EQ(result.address.ips.size(), 1u);
  EXPECT_EQ(result.address.ips[0].ip, "10.0.0.1");
  EXPECT_EQ(result.address.ips[0].family, kMivoNSFamilyIPv4);
  // The decoder fills only addresses and TTL, so host and port keep the values of a fresh record.
  EXPECT_EQ(result.address.host, "");
  EXPECT_EQ(result.address.port, 0u);
  EXPECT_EQ(result.ttlMs, 300000u);

  // The schema writes the same bytes for the same answer.
  proto_mivons::ResolveDomainResponse answer;
  answer.mutable_data()->set_request_id("1-2");
  answer.mutable_data()->add_ipv4_addrs("10.0.0.1");
  answer.mutable_data()->set_ttl(300);
  EXPECT_EQ(ToHex(Packet(kMivoNSCmdResolveDomainResponse, answer)),
            ToHex(golden));
}

TEST(MivoNSCodecGolden, Redirect) {
  // Three levels are nested here: 1A 17 is the data message (23 bytes), 12 10 one address entry
  // (16 bytes) and 0A 0E its TCP member (14 bytes). The port bytes D9 36 decode as 0x59 + 54 * 128
  // = 89 + 6912 = 7001.
  const std::string golden = FromHex(
      "AF 00 00 03 00 19 1A 17 0A 03 31 2D 32 12 10 0A 0E 0A 09 31 32 37 2E "
      "30 2E 30 2E 31 18 D9 36");
  std::string requestId;
  // Neither start value is a possible result of a success, so the checks below prove that the
  // decoder wrote both outputs.
  int32_t code = -1;
  std::string message = "stale";
  std::vector<NameServiceAddress> addresses;
  DecodeRedirect(golden.data(), golden.size(), requestId, code, message,
                 addresses);
  EXPECT_EQ(code, 0);
  EXPECT_EQ(message, "");
  EXPECT_EQ(requestId, "1-2");
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_EQ(addresses[0].protocol, kMivoNSProtocolTCP);
  EXPECT_EQ(addresses[0].host, "127.0.0.1");
  EXPECT_EQ(addresses[0].family, kMivoNSFamilyIPv4);
  EXPECT_EQ(addresses[0].port, 7001);

  // Building the same answer from the schema guards the field numbers: if one of them changed, the
  // bytes would no longer match the fixed vector, even though encoding and decoding still agreed
  // with each other.
  proto_mivons::Redirect answer;
  answer.mutable_data()->set_request_id("1-2");
  proto_mivons::MivoNSTCPAddr* tcp =
      answer.mutable_data()->add_ns_addrs()->mutable_tcp();
  tcp->add_ipv4_addrs("127.0.0.1");
  tcp->set_port(7001);
  EXPECT_EQ(ToHex(Packet(kMivoNSCmdRedirect, answer)), ToHex(golden));
}

TEST(MivoNSCodecGolden, EntrancesError) {
  // The body is 10 bytes: 08 04 is server code 4 and 12 06 the text "no app". There is no data
  // message.
  const std::string golden =
      FromHex("AF 00 00 02 00 0A 08 04 12 06 6E 6F 20 61 70 70");
  std::string requestId;
  MivoNSInitResult result;
  DecodeGetEntrancesResponse(golden.data(), golden.size(), requestId, result);
  // 6200000 + 4. The text comes from the server, not from the client's own table of error texts.
  EXPECT_EQ(result.code, 6200004);
  EXPECT_EQ(result.message, "no app");
  // The body parsed, so the id was assigned; without a data message it is empty.
  EXPECT_EQ(requestId, "");
  EXPECT_TRUE(result.nameServiceAddresses.empty());
  EXPECT_TRUE(result.flexibleHttp.ips.empty());
  EXPECT_TRUE(result.unifyDispatchQuic.ips.empty());

  proto_mivons::GetEntrancesResponse answer;
  // The bytes match only while this enumerator has the value 4.
  answer.set_code(proto_mivons::MIVONS_NO_APPCONFIG);
  answer.set_message("no app");
  EXPECT_EQ(ToHex(Packet(kMivoNSCmdGetEntrancesResponse, answer)),
            ToHex(golden));
}

// --- Encoders ---------------------------------------------------------------

TEST(MivoNSCodecEncode, ServiceFlagBytesBecomeBits) {
  // The last case uses values above 1: each non-zero flag must give just its own bit, so {7, 200}
  // ends as 3 and no other bits of 7 or 200 get through.
  struct Case {
    MivoNSServiceFlags flags;
    u32 expected;
  } cases[] = {{{0, 0}, 0}, {{1, 0}, 1}, {{0, 1}, 2}, {{1, 1}, 3}, {{7, 200}, 3}};
  for (const Case& c : cases) {
    auto request = BodyOf<proto_mivons::GetEntrancesRequest>(
        EncodeGetEntrancesRequest("r", c.flags, DefaultIdentity()),
        kMivoNSCmdGetEntrancesRequest);
    // Presence is checked apart from the value, because an absent field would read as 0 too and
    // the {0, 0} case could not tell the difference.
    EXPECT_TRUE(request.has_service_flags());
    EXPECT_EQ(request.service_flags(), c.expected)
        << int(c.flags[0]) << "," << int(c.flags[1]);
  }
}

TEST(MivoNSCodecEncode, EnvironmentNames) {
  // Numbers 0 to 2 have names. 7 lies beyond them, and 0xFFFFFFFF checks that a number too large
  // for a positive int is handled as nameless as well.
  struct Case {
    u32 env;
    const char* name;
  } cases[] = {{0, "test"}, {1, "online"}, {2, "alpha"}, {7, ""},
               {0xFFFFFFFFu, ""}};
  for (const Case& c : cases) {
    ConnectionAppInfo identity;
    identity.env = c.env;
    auto request = BodyOf<proto_mivons::GetNtpAddrsRequest>(
        EncodeGetNtpAddrsRequest("r", identity), kMivoNSCmdGetNtpAddrsRequest);
    EXPECT_TRUE(request.has_env()) << c.env;  // written even when empty
    EXPECT_EQ(request.env(), c.name) << c.env;
  }
}

TEST(MivoNSCodecEncode, EveryRequestCarriesItsFields) {
  // The values differ from one another and from the defaults, so that a field filled from the
  // wrong source shows up as a mismatch. The request id also changes from call to call.
  ConnectionAppInfo identity;
  identity.appId = 0x80000001u;  // top bit: never sign-extended
  identity.bizType = 9;
  identity.env = 2;
  identity.idName = "name";
  identity.extraId = "second";

  auto resolve = BodyOf<proto_mivons::ResolveDomainRequest>(
      EncodeResolveDomainRequest("id-1", "example.test", identity),
      kMivoNSCmdResolveDomainRequest);
  EXPECT_EQ(resolve.request_id(), "id-1");
  EXPECT_EQ(resolve.app_id(), 0x80000001u);
  EXPECT_EQ(resolve.biz_type(), 9u);
  EXPECT_EQ(resolve.env(), "alpha");
  EXPECT_EQ(resolve.domain(), "example.test");
  EXPECT_EQ(resolve.id_name(), "name");
  EXPECT_EQ(resolve.second_id(), "second");
  // The encoder does not set this field, so it must be absent from the body and not merely empty.
  EXPECT_FALSE(resolve.has_extra());

  auto trace = BodyOf<proto_mivons::GetDetectConfigAddrRequest>(
      EncodeGetDetectConfigAddrRequest("id-2", identity),
      kMivoNSCmdGetDetectConfigAddrRequest);
  EXPECT_EQ(trace.request_id(), "id-2");
  EXPECT_EQ(trace.app_id(), 0x80000001u);
  EXPECT_EQ(trace.id_name(), "name");
  EXPECT_EQ(trace.second_id(), "second");
  EXPECT_FALSE(trace.has_extra());

  auto ntp = BodyOf<proto_mivons::GetNtpAddrsRequest>(
      EncodeGetNtpAddrsRequest("id-3", identity), kMivoNSCmdGetNtpAddrsRequest);
  EXPECT_EQ(ntp.request_id(), "id-3");
  EXPECT_EQ(ntp.biz_type(), 9u);
  EXPECT_EQ(ntp.env(), "alpha");
  EXPECT_EQ(ntp.second_id(), "second");

  // Empty texts and zeros are present all the same.
  auto empty = BodyOf<proto_mivons::ResolveDomainRequest>(
      EncodeResolveDomainRequest("", "", DefaultIdentity()),
      kMivoNSCmdResolveDomainRequest);
  // The getters would return the same zeros and empty texts for absent fields, so only the has_
  // calls can show that these were sent.
  EXPECT_TRUE(empty.has_request_id() && empty.has_app_id() &&
              empty.has_biz_type() && empty.has_domain() &&
              empty.has_id_name() && empty.has_second_id());
}

TEST(MivoNSCodecEncode, BodyLargerThanTheAreaGivesNothing) {
  // Body = request id (1 + 2 + n bytes) + domain field (2 bytes) + 5 more
  // fields; find the largest domain that still fits the 2048-byte area.
  std::string domain;
  std::string packet;
  // The domain grows by one character until the encoder refuses it, which avoids working out the
  // size of the other fields by hand. `packet` keeps the last one accepted. The loop ends because
  // the encoder returns an empty string as soon as the body passes 2048 bytes.
  for (;;) {
    std::string next =
        EncodeResolveDomainRequest("r", domain + 'x', DefaultIdentity());
    if (next.empty()) break;
    domain += 'x';
    packet = next;
  }
  // The limit is inclusive: the last accepted body fills the area to the final byte, and its
  // length 2048 stands in the header as 08 00.
  EXPECT_EQ(packet.size(), kMivoNSHeaderSize + kMivoNSMaxBodySize);
  EXPECT_EQ(ToHex(packet.substr(4, 2)), "0800");
  // Well past the limit the result is still an empty string, not a packet cut to size.
  EXPECT_EQ(EncodeResolveDomainRequest("r", domain + "xxxxxxxx",
                                       DefaultIdentity()),
            "");
}

// --- Decoders ---------------------------------------------------------------

TEST(MivoNSCodecDecode, UndecodablePacketsLeaveDecodeError) {
  proto_mivons::GetNtpAddrsResponse answer;
  answer.mutable_data()->set_request_id("1-2");
  answer.mutable_data()->add_ntp_addrs("ntp.test");
  const std::string good = Packet(kMivoNSCmdGetNtpAddrsResponse, answer);

  // Only the announced length grows, so the packet is one byte short of it and the length test in
  // ParseBody refuses it.
  std::string announcesMore = good;
  announcesMore[5] = static_cast<char>(announcesMore[5] + 1);
  // Here the announced length and the real one shrink together. The length test passes, and it is
  // left to the protobuf parser to find that the last text field claims a byte that is no longer
  // there.
  std::string cutInsideField = good;
  cutInsideField[5] = static_cast<char>(cutInsideField[5] - 1);
  cutInsideField.pop_back();
  const std::string badTag = FromHex("AF 00 00 0D 00 02 07 01");  // wire type 7

  struct Case {
    const char* name;
    const char* data;
    size_t size;
  } cases[] = {
      {"null", nullptr, 10},
      {"empty", good.data(), 0},
      {"header only", good.data(), 6},
      {"announces more", announcesMore.data(), announcesMore.size()},
      {"cut inside a field", cutInsideField.data(), cutInsideField.size()},
      {"malformed tag", badTag.data(), badTag.size()},
      {"good packet, size one short", good.data(), good.size() - 1},
  };
  for (const Case& c : cases) {
    // Refusal comes before the request id is read, so the caller's text has to survive in each of
    // these cases, whether the length test or the parser refused the packet.
    std::string requestId = "kept";
    MivoNSNtpServerConfigResult result;
    DecodeGetNtpAddrsResponse(c.data, c.size, requestId, result);
    EXPECT_EQ(result.code, kMivoNSDecodeError) << c.name;
    EXPECT_EQ(result.message, "Decode Error") << c.name;
    EXPECT_EQ(requestId, "kept") << c.name;
    EXPECT_TRUE(result.ntpServerAddrs.empty()) << c.name;
  }

  // Bytes after the announced body are not part of the packet.
  std::string trailing = good + "junk";
  std::string requestId;
  MivoNSNtpServerConfigResult result;
  DecodeGetNtpAddrsResponse(trailing.data(), trailing.size(), requestId,
                            result);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(requestId, "1-2");
  EXPECT_EQ(result.ntpServerAddrs, std::vector<std::string>{"ntp.test"});
}

TEST(MivoNSCodecDecode, ServerCodesOnEntrancesAndResolve) {
  // Entrances drop their data on a server code; the others keep it. The
  // request id is read either way.
  proto_mivons::GetEntrancesResponse entrances;
  entrances.set_code(4);
  entrances.set_message("no app");
  // Data is filled in on purpose although the code reports an error; without it the test could not
  // tell dropped data from data that was never there.
  entrances.mutable_data()->set_request_id("1-2");
  entrances.mutable_data()->set_ttl(60);
  entrances.mutable_data()->add_ns_addrs()->mutable_tcp()->add_ipv4_addrs("a");
  const std::string entrancesPacket =
      Packet(kMivoNSCmdGetEntrancesResponse, entrances);
  std::string entrancesId;
  MivoNSInitResult init;
  DecodeGetEntrancesResponse(entrancesPacket.data(), entrancesPacket.size(),
                             entrancesId, init);
  EXPECT_EQ(init.code, 6200004);
  EXPECT_EQ(init.message, "no app");
  EXPECT_EQ(entrancesId, "1-2");
  EXPECT_TRUE(init.nameServiceAddresses.empty());
  // 60 seconds were sent and would have become 60000; 0 is the value the record started with.
  EXPECT_EQ(init.ttlMs, 0u);

  proto_mivons::ResolveDomainResponse resolve;
  resolve.set_code(4);
  resolve.set_message("no app");
  resolve.mutable_data()->set_request_id("1-2");
  resolve.mutable_data()->add_ipv4_addrs("10.0.0.1");
  resolve.mutable_data()->add_ipv6_addrs("::1");
  const std::string resolvePacket =
      Packet(kMivoNSCmdResolveDomainResponse, resolve);
  std::string resolveId;
  MivoNSDomainResolveResult domain;
  DecodeResolveDomainResponse(resolvePacket.data(), resolvePacket.size(),
                              resolveId, domain);
  // The code has the same value as above, so the difference in what is kept comes from the decoder
  // and not from the answer.
  EXPECT_EQ(domain.code, 6200004);
  EXPECT_EQ(domain.message, "no app");
  EXPECT_EQ(resolveId, "1-2");
  // Both addresses are kept in spite of the code, IPv4 first. A caller that ignored `code` would
  // take this for a usable answer.
  ASSERT_EQ(domain.address.ips.size(), 2u);
  EXPECT_EQ(domain.address.ips[1].ip, "::1");
  EXPECT_EQ(domain.address.ips[1].family, kMivoNSFamilyIPv6);
}

TEST(MivoNSCodecDecode, ServerCodeTable) {
  // The cases sit on the edges of the allowed range. INT32_MAX - 6200000 gives exactly INT32_MAX
  // and is accepted, the next number up is not. -6200000 would sum to 0 and is refused, while -5
  // gives 6199995 and passes, so negative codes are not refused as such.
  struct Case {
    int32_t server;
    int32_t code;
    const char* message;
  } cases[] = {
      {5, 6200005, "srv"},
      {-5, 6199995, "srv"},
      {INT32_MIN, INT32_MIN + 6200000, "srv"},
      {INT32_MAX - 6200000, INT32_MAX, "srv"},
      // Reports that would overflow, or read as success, are undecodable.
      {INT32_MAX - 6199999, kMivoNSDecodeError, "Decode Error"},
      {INT32_MAX, kMivoNSDecodeError, "Decode Error"},
      {-6200000, kMivoNSDecodeError, "Decode Error"},
  };
  for (const Case& c : cases) {
    proto_mivons::GetDetectConfigAddrResponse answer;
    answer.set_code(c.server);
    answer.set_message("srv");
    answer.mutable_data()->set_request_id("1-2");
    const std::string packet =
        Packet(kMivoNSCmdGetDetectConfigAddrResponse, answer);
    std::string requestId;
    MivoNSNetworkTraceConfigResult result;
    DecodeGetDetectConfigAddrResponse(packet.data(), packet.size(), requestId,
                                      result);
    EXPECT_EQ(result.code, c.code) << c.server;
    EXPECT_EQ(result.message, c.message) << c.server;
    // Holds for the undecodable codes too: their body did parse, and the id is read before the
    // code is judged. This sets them apart from packets that fail to parse, which leave the id
    // alone.
    EXPECT_EQ(requestId, "1-2") << c.server;
  }
}

TEST(MivoNSCodecDecode, EntrancesAnswerFillsEveryPart) {
  proto_mivons::GetEntrancesResponse answer;
  proto_mivons::GetEntrancesResponseData* data = answer.mutable_data();
  data->set_request_id("1-2");
  data->set_strategy(1);
  // All 64 bits are set, so a narrower or signed step on the way would change the value.
  data->set_extra_value(0xFFFFFFFFFFFFFFFFull);
  data->set_ttl(300);
  // Two IPv4 addresses and one IPv6 address in a single entry: the entry becomes three records
  // that share its port.
  proto_mivons::MivoNSTCPAddr* tcp = data->add_ns_addrs()->mutable_tcp();
  tcp->add_ipv4_addrs("a");
  tcp->add_ipv4_addrs("b");
  tcp->add_ipv6_addrs("c");
  tcp->set_port(9);
  data->add_ns_addrs();  // no member: adds nothing
  proto_mivons::MivoNSUDPAddr* udp = data->add_ns_addrs()->mutable_udp();
  udp->add_ipv6_addrs("d");
  udp->set_port(10);
  data->add_flexible_addrs()->mutable_https()->set_domain("flex.test");
  data->add_flexible_addrs()->mutable_quic()->add_ipv4_addrs("q");  // ignored
  data->add_unifydispatch_addrs()->mutable_quic()->add_ipv4_addrs("q");
  const std::string packet = Packet(kMivoNSCmdGetEntrancesResponse, answer);

  std::string requestId;
  MivoNSInitResult result;
  DecodeGetEntrancesResponse(packet.data(), packet.size(), requestId, result);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(requestId, "1-2");
  EXPECT_EQ(result.strategy, 1);
  EXPECT_EQ(result.extraValue, 0xFFFFFFFFFFFFFFFFull);
  EXPECT_EQ(result.ttlMs, 300000u);
  // Protocols and families are written as plain numbers here, not as the named constants, so a
  // change to a constant's value is noticed. 0 is TCP and 1 is UDP; 2 is IPv4 and 23 is IPv6.
  struct Expected {
    int32_t protocol;
    const char* host;
    int32_t family;
    int32_t port;
  } expected[] = {{0, "a", 2, 9}, {0, "b", 2, 9}, {0, "c", 23, 9},
                  {1, "d", 23, 10}};
  // Three from the TCP entry, none from the empty one and one from the UDP entry, in the order of
  // the list.
  ASSERT_EQ(result.nameServiceAddresses.size(), 4u);
  for (size_t i = 0; i < 4; ++i) {
    const NameServiceAddress& got = result.nameServiceAddresses[i];
    EXPECT_EQ(got.protocol, expected[i].protocol) << i;
    EXPECT_EQ(got.host, expected[i].host) << i;
    EXPECT_EQ(got.family, expected[i].family) << i;
    EXPECT_EQ(got.port, expected[i].port) << i;
  }
  // The https entry had a domain but no addresses, so it shows up in the host and leaves the http
  // target untouched.
  EXPECT_EQ(result.flexibleHttps.host, "flex.test");
  EXPECT_TRUE(result.flexibleHttp.ips.empty());
  ASSERT_EQ(result.unifyDispatchQuic.ips.size(), 1u);
  EXPECT_EQ(result.unifyDispatchQuic.ips[0].ip, "q");
}

TEST(MivoNSCodecDecode, TtlIsClampedMilliseconds) {
  // 2147483 is the largest number of seconds that is not clamped: it gives 2147483000, while
  // 2147484 would give 2147484000 and stops at 2147483647. INT32_MIN checks that the product is
  // formed in 64 bits, since in 32 bits it would overflow.
  struct Case {
    int32_t seconds;
    u32 ms;
  } cases[] = {{0, 0},
               {300, 300000},
               {-1, 0},
               {INT32_MIN, 0},
               {2147483, 2147483000u},
               {2147484, 2147483647u},
               {3000000, 2147483647u}};
  for (const Case& c : cases) {
    // Each case is checked twice, once on the function alone and once through a packet, which
    // shows that the decoder really applies the clamp.
    EXPECT_EQ(MivoNSTtlToMs(c.seconds), c.ms) << c.seconds;
    proto_mivons::ResolveDomainResponse answer;
    answer.mutable_data()->set_ttl(c.seconds);
    const std::string packet = Packet(kMivoNSCmdResolveDomainResponse, answer);
    std::string requestId;
    MivoNSDomainResolveResult result;
    DecodeResolveDomainResponse(packet.data(), packet.size(), requestId,
                                result);
    EXPECT_EQ(result.ttlMs, c.ms) << c.seconds;
  }
}

TEST(MivoNSCodecDecode, AnswerWithoutDataReadsEmpty) {
  proto_mivons::GetDetectConfigAddrResponse answer;
  // Setting the 0 explicitly puts the field into the body. Without it the body would be empty, and
  // a packet of header size alone is refused as undecodable.
  answer.set_code(0);
  const std::string packet =
      Packet(kMivoNSCmdGetDetectConfigAddrResponse, answer);
  // Both start values must disappear: the packet parses, so the id is overwritten with an empty
  // text, and success empties the message.
  std::string requestId = "kept";
  MivoNSNetworkTraceConfigResult result;
  result.message = "stale";
  DecodeGetDetectConfigAddrResponse(packet.data(), packet.size(), requestId,
                                    result);
  EXPECT_EQ(result.code, 0);
  EXPECT_EQ(result.message, "");
  EXPECT_EQ(requestId, "");
  EXPECT_EQ(result.detectConfigAddr, "");

  answer.mutable_data()->set_detect_config_addr("trace.test:80");
  const std::string full = Packet(kMivoNSCmdGetDetectConfigAddrResponse, answer);
  // The same record and id are used again, to show that a later answer replaces the empty address
  // left by the first.
  DecodeGetDetectConfigAddrResponse(full.data(), full.size(), requestId,
                                    result);
  EXPECT_EQ(result.detectConfigAddr, "trace.test:80");
}

// --- Address lists ----------------------------------------------------------

TEST(MivoNSAddrLists, ServerListAppendsInOrder) {
  google::protobuf::RepeatedPtrField<proto_mivons::MivoNSAddr> list;
  proto_mivons::MivoNSTCPAddr* tcp = list.Add()->mutable_tcp();
  tcp->add_ipv4_addrs("a");
  tcp->add_ipv4_addrs("b");
  tcp->add_ipv6_addrs("c");
  tcp->set_port(9);
  std::vector<NameServiceAddress> out(1);  // appended to, never cleared
  DecodeMivoNSAddrList(list, out);
  // One element was there before and three were added, so the checks below start at index 1.
  ASSERT_EQ(out.size(), 4u);
  // Joining the hosts tests their order in one step: "abc" means that the IPv4 addresses came
  // first, in the order sent, followed by the IPv6 one.
  EXPECT_EQ(out[1].host + out[2].host + out[3].host, "abc");
  EXPECT_EQ(out[1].family, kMivoNSFamilyIPv4);
  EXPECT_EQ(out[2].family, kMivoNSFamilyIPv4);
  EXPECT_EQ(out[3].family, kMivoNSFamilyIPv6);
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(out[i].protocol, kMivoNSProtocolTCP);
    EXPECT_EQ(out[i].port, 9);
  }
}

// The server's port field has 32 bits; only 16 of them name a port. A
// larger number must not be cut into another port, nor turn negative.
TEST(MivoNSAddrLists, PortsBeyondSixteenBitsReadAsNone) {
  // 65535 is the last number taken as it is and 65536 the first that reads as 0. 65536 + 53 is the
  // telling case: cut to 16 bits it would become port 53. 0x80000000 would turn negative in a
  // signed 32-bit field.
  const struct {
    uint32_t sent;
    int32_t read;
  } cases[] = {{1, 1}, {65535, 65535}, {65536, 0}, {65536 + 53, 0},
               {0x80000000u, 0}, {0xFFFFFFFFu, 0}};
  for (const auto& c : cases) {
    google::protobuf::RepeatedPtrField<proto_mivons::MivoNSAddr> list;
    list.Add()->mutable_tcp()->add_ipv4_addrs("a");
    list.Mutable(0)->mutable_tcp()->set_port(c.sent);
    list.Add()->mutable_udp()->add_ipv6_addrs("b");
    list.Mutable(1)->mutable_udp()->set_port(c.sent);
    std::vector<NameServiceAddress> out;
    DecodeMivoNSAddrList(list, out);
    // The addresses stay in the list even when their port reads as 0. TCP and UDP entries are both
    // tried, as each kind has its own port field.
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].port, c.read) << c.sent;
    EXPECT_EQ(out[1].port, c.read) << c.sent;
  }
}

TEST(MivoNSAddrLists, ServiceListFoldsEntries) {
  google::protobuf::RepeatedPtrField<proto_mivons::ServiceAddr> list;
  // Two http entries go into one target. The later domain and port replace the earlier ones, while
  // the addresses of both are collected.
  proto_mivons::HTTPAddr* first = list.Add()->mutable_http();
  first->set_domain("one.test");
  first->set_port(80);
  first->add_ipv4_addrs("1.1.1.1");
  proto_mivons::HTTPAddr* second = list.Add()->mutable_http();
  second->set_domain("two.test");
  second->set_port(8080);
  second->add_ipv6_addrs("::2");
  proto_mivons::QUICAddr* quic = list.Add()->mutable_quic();
  quic->set_port(443);
  quic->add_ipv4_addrs("3.3.3.3");
  list.Add();  // no member: skipped

  MivoNSHostAddress http, https, quicTarget;
  // Gives the target a host beforehand, to show that a QUIC entry leaves it alone and does not
  // empty it.
  quicTarget.host = "kept.test";
  DecodeServiceAddrList(list, &http, &https, &quicTarget);
  EXPECT_EQ(http.host, "two.test");
  EXPECT_EQ(http.port, 8080u);
  ASSERT_EQ(http.ips.size(), 2u);
  EXPECT_EQ(http.ips[0].ip, "1.1.1.1");
  EXPECT_EQ(http.ips[0].family, kMivoNSFamilyIPv4);
  EXPECT_EQ(http.ips[1].ip, "::2");
  EXPECT_EQ(http.ips[1].family, kMivoNSFamilyIPv6);
  // The list has no https entry, so this target stays as it was created.
  EXPECT_EQ(https.host, "");
  EXPECT_TRUE(https.ips.empty());
  EXPECT_EQ(quicTarget.host, "kept.test");  // QUIC carries no host
  EXPECT_EQ(quicTarget.port, 443u);
  ASSERT_EQ(quicTarget.ips.size(), 1u);

  // An absent target skips its entries.
  MivoNSHostAddress onlyHttps;
  // The null targets stand for the http and QUIC entries, which must be passed over without being
  // written through the null pointer or ending up in the https target.
  DecodeServiceAddrList(list, nullptr, &onlyHttps, nullptr);
  EXPECT_TRUE(onlyHttps.ips.empty());
}

// --- Texts -------------------------------------------------------------------

TEST(MivoNSErrorTextTable, KnownAndUnknownCodes) {
  // Codes 6100001 to 6100005 have texts of their own and 0 has an empty one. The others tested
  // share "Unknown Error", among them the server code 6200004: its text has to come from the
  // answer, as TakeServerCode does it, and not from this table.
  struct Case {
    int32_t code;
    const char* text;
  } cases[] = {{0, ""},
               {6100001, "Decode Error"},
               {6100002, "RequestId don't match"},
               {6100003, "Empty Redirect IP"},
               {6100004, "request timeout"},
               {6100005, "connect timeout"},
               {6100006, "Unknown Error"},
               {7000003, "Unknown Error"},
               {6200004, "Unknown Error"},
               {-1, "Unknown Error"}};
  for (const Case& c : cases) {
    EXPECT_EQ(MivoNSErrorText(c.code), c.text) << c.code;
  }
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
