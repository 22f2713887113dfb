/*
 * Checks how a byte stream is cut into packets and which entry of a redirect list is chosen. The
 * framing cases run through a small feeder that plays the connection: it keeps one buffer across
 * pieces and drains it after each, as the framing header asks of callers. A separate test makes a
 * single call, to show that later packets stay buffered. The redirect cases are a plain table of
 * lists and the host, port and family expected from each.
 */
#include "kernel/modules/dns/mivons_framing.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "kernel/modules/dns/mivons_redirect.h"
#include "testing/mivo_hex_testing.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo::testing::FromHex;

// Feeds `pieces` one by one, draining after each, and records what came out.
struct Feed {
  std::string buffer;
  std::vector<std::string> packets;
  std::vector<MivoNSFrameResult> lastResults;  // per piece

  // Passes the piece in once and then drains with a null pointer and size 0; passing the piece
  // again would append its bytes twice.
  void Add(const std::string& piece) {
    std::string packet;
    MivoNSFrameResult result =
        TakeMivoNSPacket(buffer, piece.data(), piece.size(), packet);
    while (result == kMivoNSFramePacket) {
      packets.push_back(packet);
      result = TakeMivoNSPacket(buffer, nullptr, 0, packet);
    }
    // The loop ends only on a result other than kMivoNSFramePacket, so each entry tells what the
    // leftover bytes lack. An empty buffer counts as kMivoNSFrameNeedHeader.
    lastResults.push_back(result);
  }
};

// Length bytes 00 03 make this 9 bytes in all, with command 7; kSecond has length 0 and command 2,
// so it is a bare 6-byte header.
const std::string kFirst = FromHex("AF 00 00 07 00 03 0A 01 61");
const std::string kSecond = FromHex("AF 00 00 02 00 00");

// In the last case 9 + 6 + 8 = 23 bytes arrive at once: two packets come out, and the 8 bytes left
// hold a header but are one short of 9, hence kMivoNSFrameNeedBody.
TEST(MivoNSFraming, PiecesBecomePackets) {
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<MivoNSFrameResult> results;
    std::vector<std::string> packets;
    std::string rest;
  } cases[] = {
      {"five bytes wait",
       {kFirst.substr(0, 5)},
       {kMivoNSFrameNeedHeader},
       {},
       kFirst.substr(0, 5)},
      {"split header",
       {kFirst.substr(0, 3), kFirst.substr(3)},
       {kMivoNSFrameNeedHeader, kMivoNSFrameNeedHeader},
       {kFirst},
       ""},
      {"split body",
       {kFirst.substr(0, 7), kFirst.substr(7)},
       {kMivoNSFrameNeedBody, kMivoNSFrameNeedHeader},
       {kFirst},
       ""},
      {"header with length 0 is a packet",
       {kSecond},
       {kMivoNSFrameNeedHeader},
       {kSecond},
       ""},
      {"two packets and a piece in one read",
       {kFirst + kSecond + kFirst.substr(0, 8)},
       {kMivoNSFrameNeedBody},
       {kFirst, kSecond},
       kFirst.substr(0, 8)},
  };
  for (const Case& c : cases) {
    Feed feed;
    for (const std::string& piece : c.pieces) feed.Add(piece);
    EXPECT_EQ(feed.lastResults, c.results) << c.name;
    EXPECT_EQ(feed.packets, c.packets) << c.name;
    EXPECT_EQ(feed.buffer, c.rest) << c.name;
  }
}

TEST(MivoNSFraming, OneCallTakesOnePacket) {
  std::string buffer;
  // Starts non-empty to show that a packet replaces the old content instead of being appended to
  // it.
  std::string packet = "old";
  const std::string both = kSecond + kFirst;
  EXPECT_EQ(TakeMivoNSPacket(buffer, both.data(), both.size(), packet),
            kMivoNSFramePacket);
  EXPECT_EQ(packet, kSecond);
  EXPECT_EQ(buffer, kFirst);
  EXPECT_EQ(MivoNSPacketCommand(packet.data(), packet.size()), 2);
  // The size argument decides, not the bytes behind the pointer: the command is there, but 3 is
  // below the 4 bytes it needs.
  EXPECT_EQ(MivoNSPacketCommand(packet.data(), 3), 0);
}

NameServiceAddress Addr(int32_t protocol, const std::string& host,
                        int32_t port, int32_t family = kMivoNSFamilyIPv4) {
  NameServiceAddress address;
  address.protocol = protocol;
  address.host = host;
  address.family = family;
  address.port = port;
  return address;
}

// When nothing is usable, the expected values equal those of a default NameServiceAddress: empty
// host, port 0, IPv4. The 23 given to entry "b" is kMivoNSFamilyIPv6, which shows that the family
// comes from the chosen entry too.
TEST(MivoNSRedirectChoice, LastUsableEntryOfTheOwnProtocolWins) {
  const int32_t tcp = kMivoNSProtocolTCP;
  const int32_t udp = kMivoNSProtocolUDP;
  struct Case {
    const char* name;
    std::vector<NameServiceAddress> list;
    int32_t own;
    std::string host;
    int32_t port;
    int32_t family;
  } cases[] = {
      {"empty list", {}, tcp, "", 0, kMivoNSFamilyIPv4},
      {"only udp to tcp", {Addr(udp, "u", 1)}, tcp, "", 0, kMivoNSFamilyIPv4},
      {"only tcp to udp", {Addr(tcp, "t", 1)}, udp, "", 0, kMivoNSFamilyIPv4},
      {"last tcp wins",
       {Addr(tcp, "a", 1), Addr(udp, "u", 2), Addr(tcp, "b", 3, 23)},
       tcp, "b", 3, kMivoNSFamilyIPv6},
      {"last with a host wins even with port 0",
       {Addr(tcp, "a", 1), Addr(tcp, "b", 0)}, tcp, "b", 0, kMivoNSFamilyIPv4},
      {"entries without a host are skipped",
       {Addr(udp, "a", 1), Addr(udp, "", 2)}, udp, "a", 1, kMivoNSFamilyIPv4},
      {"other protocol values count for both",
       {Addr(5, "x", 4)}, udp, "x", 4, kMivoNSFamilyIPv4},
  };
  for (const Case& c : cases) {
    NameServiceAddress chosen = ChooseRedirectAddress(c.list, c.own);
    EXPECT_EQ(chosen.host, c.host) << c.name;
    EXPECT_EQ(chosen.port, c.port) << c.name;
    EXPECT_EQ(chosen.family, c.family) << c.name;
  }
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
