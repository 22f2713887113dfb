/*
 * Grades every code from -1 to 100, so a code wrongly added to or missing from either group fails
 * with its number in the trace.
 */
#include "kernel/mivo_dns_classify.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace MIVO {
namespace CONNECTION {
namespace {

TEST(DNSClassifyTest, OnlyTheListedCodesAreNetworkOrTLSFailures) {
  const std::set<int> network = {6, 7, 28, 52, 55, 56};
  const std::set<int> tls = {35, 60};
  // Starting at -1 also covers a value that is no libcurl code.
  for (int code = -1; code <= 100; ++code) {
    SCOPED_TRACE(code);
    EXPECT_EQ(network.count(code) != 0, IsNetworkError(code));
    EXPECT_EQ(tls.count(code) != 0, IsSSLError(code));
  }
}

TEST(DNSClassifyTest, CurlErrorStringNamesTheCode) {
  EXPECT_EQ("No error", GetCurlErrorString(0));
  EXPECT_NE(GetCurlErrorString(6), GetCurlErrorString(7));
  EXPECT_FALSE(GetCurlErrorString(60).empty());
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
