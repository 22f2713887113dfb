// The detectors' shared part on its own: request framing, reply checks for
// streams and datagrams.
#include "kernel/modules/net-detect/mivo_net_detector.h"

#include <gtest/gtest.h>

#include <string>

#include "testing/detect/mivo_test_detect_server.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::BuildDetectResponse;

class CNetDetectorTest : public ::testing::Test {
 protected:
  // An empty resolve function is enough, since these tests frame and parse bytes in memory and
  // open no socket. The two payloads allow exactly two successful BuildRequest calls.
  CNetDetectorTest() : net_(DetectDnsResolve()) {
    DetectPayload first;
    first.data = "one";
    DetectPayload second;
    second.data = "two";
    net_.SetPayloads({first, second});
  }
  CNetDetector net_;
};

TEST_F(CNetDetectorTest, RequestsTakeFreshIdsUntilThePayloadsRunOut) {
  ASSERT_TRUE(net_.BuildRequest());
  const std::string firstId = net_.requestId();
  const size_t firstSize = net_.buffers().GetSendData().size();
  ASSERT_TRUE(net_.BuildRequest());
  EXPECT_NE(firstId, net_.requestId());
  EXPECT_GT(net_.buffers().GetSendData().size(), firstSize);  // appended
  // Each successful build used up one payload, so the third call has none left and returns false
  // without a request.
  EXPECT_FALSE(net_.BuildRequest());
  net_.Reset();
  EXPECT_TRUE(net_.buffers().GetSendData().empty());
  EXPECT_EQ("", net_.requestId());
}

TEST_F(CNetDetectorTest, StreamRepliesAreReassembled) {
  ASSERT_TRUE(net_.BuildRequest());
  const std::string reply = BuildDetectResponse(net_.requestId(), "echo");
  bool complete = true;
  DetectReply got;
  // Five bytes are fewer than the 8-byte packet header. That is no error, just an incomplete
  // reply, and complete, set to true beforehand, must be cleared.
  EXPECT_EQ(0, net_.OnRecvNetData(reply.data(), 5, complete, got));
  EXPECT_FALSE(complete);
  EXPECT_EQ(0, net_.OnRecvNetData(reply.data() + 5, reply.size() - 5,
                                  complete, got));
  EXPECT_TRUE(complete);
  EXPECT_EQ("echo", got.payload);

  const std::string stale = BuildDetectResponse("other", "");
  // Well framed, but its id is not that of the current request: 6100002.
  EXPECT_EQ(6100002,
            net_.OnRecvNetData(stale.data(), stale.size(), complete, got));
  const std::string request =
      BuildDetectResponse(net_.requestId(), "", 1);
  net_.buffers().ClearRecvData();
  EXPECT_EQ(6100001,
            net_.OnRecvNetData(request.data(), request.size(), complete, got));
}

// A broken datagram is dropped whole and never shifts the next one.
TEST_F(CNetDetectorTest, DatagramsAreFramedOneByOne) {
  ASSERT_TRUE(net_.BuildRequest());
  const std::string reply = BuildDetectResponse(net_.requestId(), "echo");
  bool complete = true;
  DetectReply got;
  // Cuts with no bytes, inside the header, right after it, and one byte short of the whole packet.
  // All go to the same detector, so a kept remainder would spoil the good datagram below.
  for (size_t size : {size_t(0), size_t(3), size_t(8), reply.size() - 1}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(0, net_.OnRecvDatagram(reply.data(), size, complete, got));
    EXPECT_FALSE(complete);
  }
  // Bytes beyond the length given in the header are ignored and do not break the reply.
  const std::string padded = reply + "trailing";
  EXPECT_EQ(0, net_.OnRecvDatagram(padded.data(), padded.size(), complete,
                                   got));
  EXPECT_TRUE(complete);
  EXPECT_EQ("echo", got.payload);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
