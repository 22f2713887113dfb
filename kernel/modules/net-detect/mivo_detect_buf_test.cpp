/*
 * Checks that the receive side yields the same packets however the stream is cut, and that the
 * send side drops exactly what was consumed. Two sample packets, one with a body and one a bare
 * header, are split or joined, fed through a helper that drains the buffer after each piece, and
 * compared with the expected packets.
 */
#include "kernel/modules/net-detect/mivo_detect_buf.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/mivo_hex_testing.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo::testing::FromHex;

// L = 2, P = 3: 13 bytes.
const std::string kFirst = FromHex("AF 00 00 02 00 03 00 02 0A 00 61 62 63");
// L = 0, P = 0: a bare header.
const std::string kSecond = FromHex("AF 00 00 00 00 00 00 02");

// Feeds `pieces` one by one and drains after each.
std::vector<std::string> Feed(CDetectBuf& buf,
                              const std::vector<std::string>& pieces,
                              std::vector<bool>* firstCallGotPacket) {
  std::vector<std::string> packets;
  for (const std::string& piece : pieces) {
    std::string packet;
    bool got = buf.GetPacket(piece.data(), piece.size(), packet);
    // Recorded before draining, so a case can state which piece completed a packet, not just which
    // packets came out in the end.
    firstCallGotPacket->push_back(got);
    while (got) {
      packets.push_back(packet);
      // Calls without bytes take out further packets that arrived in the same piece; the first
      // false ends the drain.
      got = buf.GetPacket(nullptr, 0, packet);
    }
  }
  return packets;
}

TEST(CDetectBufRecv, PiecesBecomePackets) {
  // In "split body" the pieces hold 9, 3 and 1 bytes. After the second, 12 of 13 are buffered, so
  // only the third call succeeds.
  struct Case {
    const char* name;
    std::vector<std::string> pieces;
    std::vector<bool> gotAtOnce;
    std::vector<std::string> packets;
    std::string left;  // what completes the buffered bytes, if anything
  } cases[] = {
      {"split header",
       {kFirst.substr(0, 5), kFirst.substr(5)},
       {false, true},
       {kFirst}},
      {"split body",
       {kFirst.substr(0, 9), kFirst.substr(9, 3), kFirst.substr(12)},
       {false, false, true},
       {kFirst}},
      {"two packets in one piece", {kFirst + kSecond}, {true}, {kFirst, kSecond}},
      {"a packet and a piece",
       {kSecond + kFirst.substr(0, 4)},
       {true},
       {kSecond},
       kFirst.substr(4)},
  };
  for (const Case& c : cases) {
    CDetectBuf buf;
    std::vector<bool> gotAtOnce;
    EXPECT_EQ(Feed(buf, c.pieces, &gotAtOnce), c.packets) << c.name;
    EXPECT_EQ(gotAtOnce, c.gotAtOnce) << c.name;
    // Whatever stayed buffered is the start of the next packet.
    std::string packet;
    // With an empty `left` this must return false, as no whole packet may remain. In the last case
    // 4 bytes of kFirst are buffered and the other 9 complete it.
    EXPECT_EQ(buf.GetPacket(c.left.data(), c.left.size(), packet),
              !c.left.empty())
        << c.name;
  }
}

TEST(CDetectBufRecv, OneCallTakesOnePacketAndClearDropsTheRest) {
  CDetectBuf buf;
  const std::string both = kFirst + kSecond;
  std::string packet;
  ASSERT_TRUE(buf.GetPacket(both.data(), both.size(), packet));
  EXPECT_EQ(packet, kFirst);
  // kSecond is still buffered whole here, so without the clear the next call would return it.
  buf.ClearRecvData();
  EXPECT_FALSE(buf.GetPacket(nullptr, 0, packet));
  EXPECT_EQ(packet, kFirst);  // left alone
}

TEST(CDetectBufSend, ConsumeReturnsWhatRemains) {
  // The counts cover nothing, a part, exactly all and more than all of the 10 bytes.
  struct Case {
    size_t consumed;
    size_t remaining;
    std::string left;
  } cases[] = {{0, 10, "0123456789"},
               {3, 7, "3456789"},
               {10, 0, ""},
               {11, 0, ""}};
  for (const Case& c : cases) {
    CDetectBuf buf;
    buf.AppendSendData("01234");
    buf.AppendSendData("56789");
    EXPECT_EQ(buf.ConsumeSendData(c.consumed), c.remaining) << c.consumed;
    EXPECT_EQ(buf.GetSendData(), c.left) << c.consumed;
  }
  CDetectBuf empty;
  EXPECT_EQ(empty.ConsumeSendData(3), 0u);
  empty.AppendSendData("abc");
  empty.ClearSendData();
  EXPECT_EQ(empty.GetSendData(), "");
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
