/*
 * Pins the detect packet format from both sides. Golden byte strings fix the exact layout, and the
 * encoder tests read packets back through the raw length fields and the protobuf parser. The
 * decoder tests build replies with small helpers, then damage or vary them to show which are
 * refused, which are accepted, and what the output arguments hold afterwards.
 */
#include "kernel/modules/net-detect/mivo_detect_packet.h"

#include <string>

#include "gtest/gtest.h"
#include "kernel/modules/net-detect/mivodetect.pb.h"
#include "testing/mivo_hex_testing.h"
#include "testing/mivolog_capture.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo::testing::FromHex;
using mivo::testing::ToHex;
using mivo_testing::LogCapture;

// Reads the big-endian field at offset `at` independently of the code under test; the packet must
// have at least at + 2 bytes.
size_t Field16(const std::string& packet, size_t at) {
  return (static_cast<unsigned char>(packet[at]) << 8) |
         static_cast<unsigned char>(packet[at + 1]);
}

// A reply packet: header with `type`, the response, then the payload.
std::string Reply(const std::string& message, const std::string& payload,
                  u16 type = kDetectTypeResponse) {
  // The lengths are taken from the arguments, so the result is consistent as built; tests that
  // need a wrong header alter it afterwards. Sizes must fit 16 bits.
  std::string packet = {'\xAF', '\x00',
                        static_cast<char>(message.size() >> 8),
                        static_cast<char>(message.size() & 0xFF),
                        static_cast<char>(payload.size() >> 8),
                        static_cast<char>(payload.size() & 0xFF),
                        static_cast<char>(type >> 8),
                        static_cast<char>(type & 0xFF)};
  return packet + message + payload;
}

std::string ResponseWithId(const std::string& id) {
  proto_detect::DetectResponse response;
  response.set_request_id(id);
  return response.SerializeAsString();
}

TEST(MivoDetectPacketGolden, RequestAndReply) {
  std::string packet;
  ASSERT_TRUE(CMivoDetectPacket::EncodeDetectPackage("1-2", "abc", 7,
                                                     ConnectionAppInfo(),
                                                     packet));
  // L is 0x13 = 19: two bytes each for app id, business type and payload tag, 8 for the
  // environment name "online" and 5 for the request id. With the 8-byte header and the 3 payload
  // bytes the packet has 30 bytes.
  EXPECT_EQ(ToHex(packet),
            ToHex(FromHex("AF 00 00 13 00 03 00 01 08 00 10 00 1A 06 6F 6E 6C "
                          "69 6E 65 2A 03 31 2D 32 30 07 61 62 63")));

  // L = 5 covers 0A 03 and the three characters of "1-2"; P = 3 covers "abc".
  const std::string reply =
      FromHex("AF 00 00 05 00 03 00 02 0A 03 31 2D 32 61 62 63");
  std::string serverId;
  DetectReply decoded;
  ASSERT_TRUE(CMivoDetectPacket::DecodeDetectPackage(reply.data(), reply.size(),
                                                     serverId, decoded));
  EXPECT_EQ(serverId, "1-2");
  EXPECT_EQ(decoded.payload, "abc");
  EXPECT_EQ(decoded.extra, "");
}

TEST(MivoDetectPacketEncode, FieldsAndLengths) {
  ConnectionAppInfo identity;
  // The top bit is set to show that the id survives as an unsigned value.
  identity.appId = 0x80000000u;
  identity.bizType = 3;
  identity.env = 7;  // no name: written empty
  std::string packet;
  ASSERT_TRUE(
      CMivoDetectPacket::EncodeDetectPackage("", "", 0, identity, packet));
  const size_t messageLength = Field16(packet, 2);
  EXPECT_EQ(Field16(packet, 4), 0u);  // empty payload: P = 0
  EXPECT_EQ(Field16(packet, 6), kDetectTypeRequest);
  EXPECT_EQ(packet.size(), kDetectHeaderSize + messageLength);
  proto_detect::DetectRequest request;
  ASSERT_TRUE(request.ParseFromString(packet.substr(kDetectHeaderSize)));
  EXPECT_EQ(request.app_id(), 0x80000000u);
  EXPECT_EQ(request.biz_type(), 3u);
  // Presence is checked apart from the value: an empty name, an empty id and a zero tag must still
  // be on the wire, not left out as defaults.
  EXPECT_TRUE(request.has_env());
  EXPECT_EQ(request.env(), "");
  EXPECT_TRUE(request.has_request_id());
  EXPECT_TRUE(request.has_payload_tag());
  EXPECT_FALSE(request.has_extra());
}

TEST(MivoDetectPacketEncode, MessageAndPayloadStayUnder2048) {
  std::string probe;
  ASSERT_TRUE(CMivoDetectPacket::EncodeDetectPackage("1-2", "", 7,
                                                     ConnectionAppInfo(),
                                                     probe));
  // The payload is not part of the message, so this length, 19 for these arguments, also holds for
  // the longer payloads below.
  const size_t messageLength = probe.size() - kDetectHeaderSize;

  std::string packet;
  // 2047 - 19 = 2028 payload bytes bring the sum to 2047, the largest accepted; one more reaches
  // 2048 and is refused.
  const std::string fits(2047 - messageLength, 'p');
  ASSERT_TRUE(CMivoDetectPacket::EncodeDetectPackage(
      "1-2", fits, 7, ConnectionAppInfo(), packet));
  EXPECT_EQ(packet.size(), kDetectHeaderSize + 2047);
  EXPECT_EQ(Field16(packet, 4), fits.size());

  std::string untouched = "before";
  const std::string tooLong(2048 - messageLength, 'p');
  EXPECT_FALSE(CMivoDetectPacket::EncodeDetectPackage(
      "1-2", tooLong, 7, ConnectionAppInfo(), untouched));
  EXPECT_EQ(untouched, "before");
  // 70000 would be cut to 4464 in a 16-bit field, so the refusal has to rest on the full size.
  const std::string huge(70000, 'p');  // more than 16 bits can say
  EXPECT_FALSE(CMivoDetectPacket::EncodeDetectPackage(
      "1-2", huge, 7, ConnectionAppInfo(), untouched));
  EXPECT_EQ(untouched, "before");
}

TEST(MivoDetectPacketDecode, RefusedPackets) {
  const std::string good = Reply(ResponseWithId("1-2"), "abc");
  std::string announcesMore = good;
  // Byte 5 is the low byte of P, which goes from 3 to 4. The packet still has 16 bytes but now
  // announces 8 + 5 + 4 = 17.
  announcesMore[5] = static_cast<char>(announcesMore[5] + 1);  // P + 1
  // The null case passes size 8, so that only the pointer check can refuse it. "payload cut short"
  // leaves 7 bytes after the header where 5 + 3 are announced.
  struct Case {
    const char* name;
    const char* data;
    size_t size;
  } cases[] = {
      {"null", nullptr, 8},
      {"empty", good.data(), 0},
      {"seven bytes", good.data(), 7},
      {"payload cut short", good.data(), good.size() - 1},
      {"header announces more", announcesMore.data(), announcesMore.size()},
  };
  for (const Case& c : cases) {
    std::string serverId = "kept";
    DetectReply reply;
    EXPECT_FALSE(
        CMivoDetectPacket::DecodeDetectPackage(c.data, c.size, serverId, reply))
        << c.name;
    // The id was preset, so a decoder that cleared it on refusal would fail here.
    EXPECT_EQ(serverId, "kept") << c.name;
  }
}

TEST(MivoDetectPacketDecode, TypeMustBeResponse) {
  // 0x0102 has the response type 2 as its low byte, so it is refused only if both type bytes are
  // read.
  for (u16 type : {0, 1, 3, 0x0102}) {
    LogCapture capture;
    const std::string packet = Reply(ResponseWithId("1-2"), "abc", type);
    std::string serverId;
    DetectReply reply;
    EXPECT_FALSE(CMivoDetectPacket::DecodeDetectPackage(
        packet.data(), packet.size(), serverId, reply))
        << type;
    EXPECT_EQ(serverId, "");
    bool logged = false;
    for (const auto& line : capture.lines_of(1)) {
      // The type is logged in decimal: 0x0102 must appear as 258.
      logged |= line.module == "network_trace" && line.level == 1 &&
                line.message() ==
                    "[CMivoDetectPacket::DecodeDetectPackage] response error "
                    "uType =" + std::to_string(type);
    }
    EXPECT_TRUE(logged) << type;
  }
}

TEST(MivoDetectPacketDecode, AcceptedReplies) {
  proto_detect::DetectResponse withExtra;
  withExtra.set_request_id("r");
  withExtra.set_extra("x");
  // 18 05 is field 3 as a varint with value 5, placed ahead of the id to show that parsing goes on
  // past it.
  const std::string unknownField = FromHex("18 05") + ResponseWithId("u");
  // Accepted does not mean parsed. In "message does not parse", 0A 09 announces a 9-byte string
  // but one byte follows, so the call returns true while id and payload stay empty. An empty
  // message does parse, so that case still yields its payload "p".
  struct Case {
    const char* name;
    std::string packet;
    std::string id;
    std::string payload;
    std::string extra;
  } cases[] = {
      {"marker not looked at",
       "\x12\x34" + Reply(ResponseWithId("m"), "pp").substr(2), "m", "pp", ""},
      {"extra is returned", Reply(withExtra.SerializeAsString(), ""), "r", "",
       "x"},
      {"no request id reads empty", Reply("", "p"), "", "p", ""},
      {"unknown fields skipped", Reply(unknownField, "q"), "u", "q", ""},
      {"message does not parse", Reply(FromHex("0A 09 31"), "p"), "", "", ""},
      {"bytes after the packet ignored",
       Reply(ResponseWithId("t"), "p") + "tail", "t", "p", ""},
  };
  for (const Case& c : cases) {
    std::string serverId;
    DetectReply reply;
    EXPECT_TRUE(CMivoDetectPacket::DecodeDetectPackage(
        c.packet.data(), c.packet.size(), serverId, reply))
        << c.name;
    EXPECT_EQ(serverId, c.id) << c.name;
    EXPECT_EQ(reply.payload, c.payload) << c.name;
    EXPECT_EQ(reply.extra, c.extra) << c.name;
  }
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
