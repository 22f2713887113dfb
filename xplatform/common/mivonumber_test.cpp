/*
 * Checks the number parsers with tables of texts and then the small text helpers. Each row gives
 * the expected result flag and the expected output value, so a refused text also pins down what is
 * left in the output. Many rows sit on either side of a type's limit, where overflow detection has
 * to change its answer.
 */
#include "xplatform/common/mivonumber.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

// `out` is compared even when `ok` is false.
template <typename Int>
struct ParseCase {
  const char* text;
  bool ok;
  Int out;
};

TEST(NumberTest, StrToInt32) {
  // " -0x1F " gives -31 because the sign comes before the base prefix. "- 5" fails because no
  // spaces are skipped between sign and digits. "99999999999" keeps its low 32 bits, 1215752191.
  const ParseCase<int> cases[] = {
      {" -0x1F ", true, -31},
      {"12ab", false, 12},
      {"2147483647", true, 2147483647},
      {"2147483648", false, static_cast<int>(0x80000000u)},
      {"0x7FFFFFFF", true, 0x7FFFFFFF},
      {"0x80000000", false, static_cast<int>(0x80000000u)},
      {"-", true, 0},
      {"   ", true, 0},
      {"", false, 0},
      {"+42", true, 42},
      {"-42", true, -42},
      {"- 5", false, 0},
      {"+-5", false, 0},
      {"0X1f", true, 31},
      {"0x", true, 0},
      {"\t1", false, 0},
      {"1 2", false, 1},
      {"99999999999", false, static_cast<int>(99999999999LL & 0xFFFFFFFF)},
  };
  for (const auto& c : cases) {
    // No row expects -7, so a parser that left the output unwritten would fail.
    int out = -7;
    EXPECT_EQ(c.ok, mivo_str_to_int32(c.text, &out)) << '"' << c.text << '"';
    EXPECT_EQ(c.out, out) << '"' << c.text << '"';
  }
  int out = -7;
  EXPECT_FALSE(mivo_str_to_int32(nullptr, &out));
  EXPECT_EQ(0, out);
}

TEST(NumberTest, StrToUint32) {
  // "4294967296" is 2 to the power 32 and wraps to 0, while "-1" gives 0 because reading stops at
  // the sign.
  const ParseCase<u32> cases[] = {
      {"-1", false, 0},
      {"4294967295", true, 4294967295u},
      {"4294967296", false, 0},
      {"0xFFFFFFFF", true, 0xFFFFFFFFu},
      {"0x100000000", false, 0},
      {" +7 ", true, 7},
  };
  for (const auto& c : cases) {
    u32 out = 7;
    EXPECT_EQ(c.ok, mivo_str_to_uint32(c.text, &out)) << '"' << c.text << '"';
    EXPECT_EQ(c.out, out) << '"' << c.text << '"';
  }
}

TEST(NumberTest, StrTo64BitForms) {
  // "9223372036854775808" is one above the maximum, and its bits read as INT64_MIN.
  const ParseCase<int64> signed_cases[] = {
      {"9223372036854775807", true, INT64_MAX},
      {"9223372036854775808", false, INT64_MIN},
      {"-9223372036854775807", true, -INT64_MAX},
      {"0x7FFFFFFFFFFFFFFF", true, INT64_MAX},
      {"0x8000000000000000", false, INT64_MIN},
  };
  for (const auto& c : signed_cases) {
    int64 out = 7;
    EXPECT_EQ(c.ok, mivo_str_to_int64(c.text, &out)) << c.text;
    EXPECT_EQ(c.out, out) << c.text;
  }
  // "-0" fails although its value would fit, because the unsigned forms refuse the sign itself.
  const ParseCase<u64> unsigned_cases[] = {
      {"18446744073709551615", true, UINT64_MAX},
      {"18446744073709551616", false, 0},
      {"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
      {"0x10000000000000000", false, 0},
      {"-0", false, 0},
  };
  for (const auto& c : unsigned_cases) {
    u64 out = 7;
    EXPECT_EQ(c.ok, mivo_str_to_uint64(c.text, &out)) << c.text;
    EXPECT_EQ(c.out, out) << c.text;
  }
}

TEST(NumberTest, U64ToStrOfMaximum) {
  char* text = nullptr;
  u32 length = 0;
  ASSERT_TRUE(mivo_u64_to_str(18446744073709551615ull, &text, &length));
  EXPECT_STREQ("18446744073709551615", text);
  EXPECT_EQ(20u, length);
  // Each successful call allocates a new buffer, so this one is freed before `text` is reused.
  free(text);

  int int_length = 0;
  ASSERT_TRUE(mivo_u64_to_str_int(0, &text, &int_length));
  EXPECT_STREQ("0", text);
  EXPECT_EQ(1, int_length);
  free(text);

  // Null arguments are refused before anything is allocated, so there is nothing to free
  // afterwards.
  EXPECT_FALSE(mivo_u64_to_str(1, nullptr, &length));
  EXPECT_FALSE(mivo_u64_to_str(1, &text, nullptr));
}

TEST(NumberTest, IsDigits) {
  // Empty text passes because no character fails the test; a caller that needs at least one digit
  // must check for that separately.
  EXPECT_TRUE(mivo_is_digits(""));
  EXPECT_TRUE(mivo_is_digits("0123456789"));
  EXPECT_FALSE(mivo_is_digits("12a"));
  EXPECT_FALSE(mivo_is_digits("-1"));
  EXPECT_FALSE(mivo_is_digits(nullptr));
}

TEST(NumberTest, Utf16Length) {
  EXPECT_EQ(0, mivo_wcslen(nullptr));
  EXPECT_EQ(0, mivo_wcslen(u""));
  EXPECT_EQ(4, mivo_wcslen(u"ab\U0001F600"));  // a surrogate pair is two units
}

}  // namespace
