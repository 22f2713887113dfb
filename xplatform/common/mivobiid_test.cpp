/*
 * Checks the identifier and hex conversions, the duplicate filter and counter of CBICSSeqMgr, the
 * text and number conversions, and the log lines of the broken-codec report. Str, Str16 and Id
 * turn the project's buffer types into values that gtest can compare and print. Several tests
 * preload an output and look at it again after a refused call, because leaving it untouched is
 * part of what callers get.
 */
#include "xplatform/common/mivobiid.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivobiseq.h"
#include "xplatform/common/mivobitext.h"
#include "testing/mivolog_capture.h"

namespace {

// An unset string has a null c_str, which std::string must not be given, so it compares as empty.
std::string Str(const tag_bi_str& s) {
  return s.c_str() ? std::string(s.c_str(), s.length()) : std::string();
}

std::u16string Str16(const tag_bi_stru16& s) {
  return s.c_str() ? std::u16string(s.c_str(), s.length()) : std::u16string();
}

// The initialiser zeroes the other 15 bytes, so the identifier's number equals byte0.
tag_bi_buf Id(u8 byte0) {
  u8 id[16] = {byte0};
  return tag_bi_buf(id, 16);
}

// The first character is the lowest digit: 47 is the last symbol, '_', and 48 carries into the
// second place as "01". Each text is also read back to the same bytes.
TEST(BiIdText, KnownIds) {
  const struct {
    u8 byte0;
    const char* text;
  } cases[] = {
      {0, "00000000000000000000000"},
      {1, "10000000000000000000000"},
      {48, "01000000000000000000000"},
      {47, "_0000000000000000000000"},
  };
  for (const auto& c : cases) {
    tag_bi_str text;
    ASSERT_TRUE(bi_id_to_text(Id(c.byte0), text));
    EXPECT_EQ(c.text, Str(text));
    tag_bi_buf back;
    ASSERT_TRUE(bi_text_to_id(tag_bi_stru16(c.text, -1), back));
    EXPECT_TRUE(back.equals(Id(c.byte0))) << c.text;
  }
  tag_bi_str text;
  EXPECT_FALSE(bi_id_to_text(tag_bi_buf("short", 5), text));
}

TEST(BiIdText, EveryByteSurvivesTheRoundTrip) {
  u8 id[16];
  // The values wrap past 255 (240, 247, 254, 5, ...) and all 16 differ, so a swapped or lost byte
  // would show.
  for (int i = 0; i < 16; ++i) id[i] = static_cast<u8>(0xF0 + i * 7);
  tag_bi_str text;
  ASSERT_TRUE(bi_id_to_text(tag_bi_buf(id, 16), text));
  ASSERT_EQ(23u, text.length());
  tag_bi_buf back;
  ASSERT_TRUE(bi_text_to_id(tag_bi_stru16(text.c_str(), -1), back));
  EXPECT_TRUE(back.equals(tag_bi_buf(id, 16)));
}

TEST(BiIdText, ReadingAcceptsLowerCaseAndRefusesTheRest) {
  tag_bi_buf lower, upper;
  ASSERT_TRUE(bi_text_to_id(tag_bi_stru16("a0000000000000000000000", -1), lower));
  ASSERT_TRUE(bi_text_to_id(tag_bi_stru16("A0000000000000000000000", -1), upper));
  EXPECT_TRUE(lower.equals(upper));
  EXPECT_EQ(10, lower.data()[0]);

  // The refusals cover a text that is too short, a symbol outside the alphabet and an unset text;
  // the 4 bytes of "keep" must outlast them.
  tag_bi_buf out("keep", 4);
  EXPECT_FALSE(bi_text_to_id(tag_bi_stru16("0000000000000000000000", -1), out));
  EXPECT_FALSE(bi_text_to_id(tag_bi_stru16("000000000000000000000#0", -1), out));
  EXPECT_FALSE(bi_text_to_id(tag_bi_stru16(), out));
  EXPECT_EQ(4u, out.size());
}

TEST(BiHex, EncodeAndDecode) {
  tag_bi_stru16 hex;
  ASSERT_TRUE(bi_hex_encode("\x0A\xFF", 2, hex));
  EXPECT_EQ(u"0AFF", Str16(hex));
  // Zero bytes count as success yet do not clear the output, hence the second look at "0AFF".
  EXPECT_TRUE(bi_hex_encode("x", 0, hex));
  EXPECT_EQ(u"0AFF", Str16(hex));
  tag_bi_stru16 member;
  ASSERT_TRUE(tag_bi_buf("\x01\xab", 2).to_hex(member));
  EXPECT_EQ(u"01AB", Str16(member));

  // The refused rows are an odd count, a non-hex letter, a count beyond the text, control
  // characters and a negative count. "aBcD" with n 2 shows that only the first n characters are
  // read, in either case.
  const struct {
    const char* text;
    int n;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"ABC", 3, false, ""},        {"0g", 2, false, ""},         {"0A", 2, true, "\x0A"},
      {"ff0a", 4, true, "\xFF\x0A"}, {"aBcD", 2, true, "\xAB"},  {"0A", 4, false, ""},
      {"\x10\x11", 2, false, ""},    {"0A", -2, false, ""},
  };
  for (const auto& c : cases) {
    tag_bi_buf out("keep", 4);
    EXPECT_EQ(c.ok, bi_hex_decode(tag_bi_str(c.text), c.n, out)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.bytes, std::string(reinterpret_cast<const char*>(out.data()), out.size()));
    } else {
      EXPECT_EQ(4u, out.size()) << c.text;
    }
  }
}

// A converted text has 23 characters plus its tail, so 27 or 28. The braced form without a tail is
// 32 + 4 + 2 = 38 characters, which is not an accepted length, and the last row fails on its 'g';
// both come back as they were. The length column is compared only for converted rows.
TEST(BiShortId, Lengths) {
  const std::string hex32 = "0123456789ABCDEF0123456789ABCDEF";
  const struct {
    std::string text;
    size_t length;
    bool copied;
  } cases[] = {
      {"{" + hex32.substr(0, 8) + "-" + hex32.substr(8, 4) + "-" + hex32.substr(12, 4) + "-" +
           hex32.substr(16, 4) + "-" + hex32.substr(20) + "}",
       38, true},
      {hex32 + "tail", 27, false},
      {hex32 + "tails", 28, false},
      {hex32 + "00ta", 36, true},  // zeros after the 32nd digit go: 34 kept
      {hex32 + "taiX", 27, false},
      {hex32.substr(0, 31) + "gtail", 36, true},
  };
  for (const auto& c : cases) {
    tag_bi_str out;
    ASSERT_TRUE(bi_hex_to_short_id(tag_bi_str(c.text.c_str()), out));
    if (c.copied) {
      EXPECT_EQ(c.text, Str(out));
    } else {
      EXPECT_EQ(c.length, out.length()) << c.text;
    }
  }

  tag_bi_str short_id;
  ASSERT_TRUE(bi_hex_to_short_id(tag_bi_str((hex32 + "tail").c_str()), short_id));
  EXPECT_EQ("tail", Str(short_id).substr(23));
  tag_bi_str hex;
  // The way back gives upper-case digits, so the comparison holds because hex32 is upper case.
  // Texts of 4 and 28 units are then refused, as only 27 fits.
  ASSERT_TRUE(bi_short_id_to_hex(tag_bi_stru16(short_id.c_str(), -1), hex));
  EXPECT_EQ(hex32 + "tail", Str(hex));
  EXPECT_FALSE(bi_short_id_to_hex(tag_bi_stru16("tail", -1), hex));
  EXPECT_FALSE(bi_short_id_to_hex(tag_bi_stru16((Str(short_id) + "x").c_str(), -1), hex));
}

TEST(BiSeq, DuplicateWindowOfOneHundred) {
  CBICSSeqMgr seq;
  EXPECT_TRUE(seq.IsDuplicate(0, 0));  // the ring starts with zeros
  EXPECT_FALSE(seq.IsDuplicate(1, 2));
  EXPECT_TRUE(seq.IsDuplicate(1, 2));
  // 99 newer keys leave (1, 2) in the window; the 100th evicts it.
  for (u16 i = 0; i < 99; ++i) EXPECT_FALSE(seq.IsDuplicate(100 + i, 7));
  // This hit must not record the key again. If it did, (1, 2) would become the newest entry and
  // (500, 7) could not push it out.
  EXPECT_TRUE(seq.IsDuplicate(1, 2));
  EXPECT_FALSE(seq.IsDuplicate(500, 7));
  EXPECT_FALSE(seq.IsDuplicate(1, 2));
  // (2, 1) is another key than (1, 2).
  EXPECT_FALSE(seq.IsDuplicate(2, 1));
}

TEST(BiSeq, NextSeqWrapsToZero) {
  CBICSSeqMgr seq;
  u16 last = 0;
  // The bound on i ends the loop even if the counter never reaches 65535.
  for (int i = 0; i < 65536 && last != 65535; ++i) last = seq.NextSeq();
  ASSERT_EQ(65535, last);
  EXPECT_EQ(0, seq.NextSeq());
  EXPECT_EQ(1, seq.NextSeq());
}

// The same character, U+4E2D, is E4 B8 AD in UTF-8 and D6 D0 in the ANSI form. U+0E01 has no ANSI
// form here and becomes '?'. Unlike hex encoding, a length of 0 is a failure, and failures leave w
// as it was.
TEST(BiText, Conversions) {
  tag_bi_stru16 w;
  ASSERT_TRUE(bi_utf8_to_utf16("a\xE4\xB8\xAD", 4, w));
  EXPECT_EQ(u"a\u4E2D", Str16(w));
  ASSERT_TRUE(bi_ansi_to_utf16("a\xD6\xD0", 3, w));
  EXPECT_EQ(u"a\u4E2D", Str16(w));
  EXPECT_FALSE(bi_ansi_to_utf16("", 0, w));
  EXPECT_FALSE(bi_utf8_to_utf16(nullptr, 3, w));
  EXPECT_EQ(u"a\u4E2D", Str16(w));

  tag_bi_str s;
  ASSERT_TRUE(bi_utf16_to_utf8(u"a\u4E2D", 2, s));
  EXPECT_EQ("a\xE4\xB8\xAD", Str(s));
  ASSERT_TRUE(bi_utf16_to_ansi(u"a\u4E2D\u00E9\u0E01", 4, s));
  EXPECT_EQ("a\xD6\xD0\xA8\xA6?", Str(s));
  EXPECT_FALSE(bi_utf16_to_utf8(u"x", 0, s));
}

// Reading accepts surrounding blanks and a 0x prefix but no trailing letter. v held 16 before the
// two failures, so the final 0 shows that failing resets it.
TEST(BiText, Numbers) {
  tag_bi_str text;
  ASSERT_TRUE(bi_u64_to_text(18446744073709551615u, text));
  EXPECT_EQ("18446744073709551615", Str(text));
  tag_bi_buf buf;
  ASSERT_TRUE(bi_u64_to_buf(1234, buf));
  EXPECT_EQ("1234", std::string(reinterpret_cast<const char*>(buf.data()), buf.size()));
  u64 v = 9;
  EXPECT_TRUE(bi_text_to_u64(" 0x10 ", &v));
  EXPECT_EQ(16u, v);
  EXPECT_FALSE(bi_text_to_u64("12a", &v));
  EXPECT_FALSE(bi_text_to_u64(nullptr, &v));
  EXPECT_EQ(0u, v);
  // Asked twice because the second call must give the same answer as the first.
  EXPECT_EQ(1, bi_lazy_flag());
  EXPECT_EQ(1, bi_lazy_flag());
}

TEST(BiText, BrokenCodecReportsFiveLines) {
  // The capture has to exist before the report runs in order to see its lines.
  mivo_testing::LogCapture capture;
  EXPECT_EQ(0, bi_report_broken_codec());
  const auto lines = capture.lines_of(mivo_testing::kReportChannel);
  ASSERT_EQ(5u, lines.size());
  for (unsigned i = 0; i < 5; ++i) {
    EXPECT_EQ("CFEventProxy", lines[i].module);
    // The five lines carry consecutive numbers, 403 to 407.
    EXPECT_EQ(403 + i, lines[i].line);
    EXPECT_EQ(1u, lines[i].level);
    EXPECT_EQ("===== -> BrokenCodec Fail! <- =====", lines[i].message());
  }
}

}  // namespace
