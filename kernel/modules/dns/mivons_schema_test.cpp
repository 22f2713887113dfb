// The generated messages keep the wire format: field numbers, types and
// presence as the servers expect them.
#include <string>

#include "gtest/gtest.h"
#include "kernel/modules/dns/mivons.pb.h"
#include "testing/mivo_hex_testing.h"

namespace {

using mivo::testing::FromHex;
using mivo::testing::ToHex;

TEST(MivoNSSchema, NumericTypesOnTheWire) {
  // int32 is sign-extended to ten bytes; uint32 with the top bit set takes
  // five and is never sign-extended.
  proto_mivons::GetEntrancesResponse response;
  response.set_code(-1);
  EXPECT_EQ(ToHex(response.SerializeAsString()),
            ToHex(FromHex("08 FF FF FF FF FF FF FF FF FF 01")));
  proto_mivons::GetEntrancesResponse back;
  ASSERT_TRUE(back.ParseFromString(response.SerializeAsString()));
  EXPECT_EQ(back.code(), -1);

  proto_mivons::GetEntrancesRequest request;
  request.set_app_id(0x80000000u);
  EXPECT_EQ(ToHex(request.SerializeAsString()),
            ToHex(FromHex("10 80 80 80 80 08")));

  proto_mivons::GetEntrancesResponseData data;
  data.set_ttl(-2);
  data.set_extra_value(1ull << 40);
  proto_mivons::GetEntrancesResponseData dataBack;
  ASSERT_TRUE(dataBack.ParseFromString(data.SerializeAsString()));
  EXPECT_EQ(dataBack.ttl(), -2);
  EXPECT_EQ(dataBack.extra_value(), 1ull << 40);
}

TEST(MivoNSSchema, UnknownFieldsAreKeptAndRepeatedFieldsMerge) {
  // Field 15 is unknown; request_id occurs twice (last wins); data occurs
  // twice (merged).
  const std::string body = FromHex(
      "78 05 "                // field 15 = 5
      "1A 03 0A 01 61 "       // data { request_id "a" }
      "1A 05 12 03 31 2E 31 "  // data { ipv4_addrs "1.1" }
      "1A 03 0A 01 62");      // data { request_id "b" }
  proto_mivons::ResolveDomainResponse response;
  ASSERT_TRUE(response.ParseFromString(body));
  EXPECT_EQ(response.data().request_id(), "b");
  ASSERT_EQ(response.data().ipv4_addrs_size(), 1);
  EXPECT_NE(response.SerializeAsString().find(FromHex("78 05")),
            std::string::npos);
}

TEST(MivoNSSchema, OneofTakesTheLaterMember) {
  proto_mivons::MivoNSAddr empty;
  EXPECT_EQ(empty.SerializeAsString(), "");
  EXPECT_EQ(empty.addr_case(), proto_mivons::MivoNSAddr::ADDR_NOT_SET);

  // tcp { port 1 } then udp { port 2 }.
  proto_mivons::MivoNSAddr both;
  ASSERT_TRUE(both.ParseFromString(FromHex("0A 02 18 01 12 02 18 02")));
  EXPECT_EQ(both.addr_case(), proto_mivons::MivoNSAddr::kUdp);
  EXPECT_EQ(both.udp().port(), 2u);

  proto_mivons::ServiceAddr quic;
  ASSERT_TRUE(quic.ParseFromString(FromHex("1A 02 18 07")));
  EXPECT_EQ(quic.addr_case(), proto_mivons::ServiceAddr::kQuic);
}

}  // namespace
