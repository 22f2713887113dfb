/*
 * Checks the Base64, hex and ANSI conversions, mostly with tables of inputs and expected results.
 * Output buffers and strings start with marker content, so a missing terminator, a write past the
 * promised length or a change after a failure becomes visible. The Base64 tests size their buffers
 * with the length functions where they can, because callers depend on those agreeing with the
 * encoder and decoder.
 */
#include "utils/mivoencode.h"

#include <string.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace MIVO {
namespace UTILS {
namespace {

// Passes the length along, so a zero byte inside the text would show up in a comparison instead of
// ending it.
std::string Std(const mivo::strutf8& s) {
  return std::string(s.c_str(), s.length());
}

struct Base64Case {
  std::string bytes;
  std::string text;
};
// One table serves both directions. Inputs of one to six bytes cover each amount of fill, and the
// bytes fb ff 00 give both "+" and "/"; that entry needs its explicit length to keep the final
// zero byte.
const Base64Case kBase64Cases[] = {
    {"", ""},           {"f", "Zg=="},         {"fo", "Zm8="},
    {"foo", "Zm9v"},    {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {std::string("\xfb\xff\x00", 3), "+/8A"},
    {std::string(60, 'x'),  // long input, still one line
     "eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4"
     "eHh4eHh4"},
};

TEST(MivoBase64, EncodeTable) {
  for (const Base64Case& c : kBase64Cases) {
    int32_t room = Base64EncodedLength(int32_t(c.bytes.size()));
    EXPECT_EQ(room, int32_t(c.text.size()));
    // The extra byte is for the terminating zero. Filled with '#', the buffer ends as a string
    // only if the encoder writes that zero.
    std::vector<char> out(size_t(room) + 1, '#');
    EXPECT_EQ(Base64Encode(out.data(), c.bytes.data(), int32_t(c.bytes.size())),
              int32_t(c.text.size()));
    EXPECT_EQ(std::string(out.data()), c.text);  // terminated
  }
}

TEST(MivoBase64, DecodeTable) {
  for (const Base64Case& c : kBase64Cases) {
    int32_t room = Base64DecodedLength(c.text.data(), int32_t(c.text.size()));
    EXPECT_EQ(room, int32_t(c.bytes.size())) << c.text;
    std::vector<u8> out(size_t(room) + 1, 0xEE);
    int32_t n = Base64Decode(out.data(), c.text.data(), int32_t(c.text.size()));
    EXPECT_EQ(std::string(out.begin(), out.begin() + n), c.bytes);
    EXPECT_EQ(out[size_t(n)], 0);
  }
}

TEST(MivoBase64, DecodeStopsAtFillOrForeignCharacters) {
  u8 out[16];
  // Decoding ends at the first "=", so "Zg" gives one byte and the valid group after the fill is
  // ignored.
  EXPECT_EQ(Base64Decode(out, "Zg==Zm9v", 8), 1);
  EXPECT_EQ(out[0], 'f');
  EXPECT_EQ(Base64Decode(out, "Zm9v\nYmFy", 9), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "foo");
  EXPECT_EQ(Base64DecodedLength("====", 4), 0);
}

// The length must cover every byte the decoder writes, whatever stops it:
// fill in the middle or at the end, any amount of it, foreign characters.
TEST(MivoBase64, DecodedLengthCoversWhatTheDecoderWrites) {
  const char* const kTexts[] = {
      "QUJD==",   "QUJD====",  "QUJD=========", "Zg==Zm9v", "Zm9v\nYmFy",
      "QQ",       "QUI",       "Q",             "QUJDRA==", "QUJDREU=",
      "=",        "QUJD\x80",  "QUJDREVG=====QUJD",
  };
  for (const char* text : kTexts) {
    const int32_t length = int32_t(strlen(text));
    // Counting fill characters would not do here: "QUJD=========" has 13 characters, and 13 * 6 /
    // 8 = 9 minus 9 fill characters is 0, yet the decoder writes 3 bytes. Measuring the run before
    // the fill gives 3.
    const int32_t room = Base64DecodedLength(text, length);
    // Guard bytes after room + 1 show any write past it.
    std::vector<u8> out(size_t(room) + 1 + 32, 0xEE);
    const int32_t n = Base64Decode(out.data(), text, length);
    EXPECT_LE(n, room) << text;
    // Index `room` is left out because the decoder may put its terminating zero there.
    for (size_t i = size_t(room) + 1; i < out.size(); ++i) {
      ASSERT_EQ(out[i], 0xEE) << text << " wrote byte " << i;
    }
  }
}

TEST(MivoHex, EncodeTable) {
  EXPECT_EQ(Std(HexEncode("\x00\xab", 2)), "00ab");
  EXPECT_EQ(Std(HexEncode("\x01\x23\x45\x67\x89\xcd\xef", 7)), "0123456789cdef");
  EXPECT_TRUE(HexEncode("", 0).empty());
  EXPECT_TRUE(HexEncode(nullptr, 4).empty());
}

TEST(MivoHex, EncodeToReplacesTheOutput) {
  mivo::strutf8 out("prefix-");
  HexEncodeTo("\xff", 1, out);
  EXPECT_EQ(Std(out), "ff");
  HexEncodeTo(nullptr, 1, out);
  EXPECT_EQ(Std(out), "ff");
  HexEncodeTo("", 0, out);
  EXPECT_EQ(Std(out), "");
}

TEST(MivoHex, DecodeTable) {
  // "abc" loses its lone last digit and gives one byte, ab; "zz" gives one zero byte because each
  // foreign character counts as 0. text_after holds the input as HexDecode leaves it, in lower
  // case.
  struct Case {
    const char* text;
    std::string bytes;
    const char* text_after;
  } cases[] = {
      {"0A1b", "\x0a\x1b", "0a1b"},
      {"abc", "\xab", "abc"},
      {"zz", std::string(1, '\0'), "zz"},
      {"", "", ""},
      {"FFee00", std::string("\xff\xee\x00", 3), "ffee00"},
  };
  for (const Case& c : cases) {
    mivo::strutf8 text(c.text);
    mivo::stream bytes = HexDecode(text);
    // An empty result may have no data pointer, and std::string must not be built from a null one.
    EXPECT_EQ(std::string(bytes.data() ? bytes.data() : "", bytes.length()),
              c.bytes)
        << c.text;
    EXPECT_EQ(Std(text), c.text_after);
  }
}

TEST(MivoHex, RoundTrip) {
  std::string bytes;
  // The counter is an int because an 8-bit one would wrap from 255 to 0 and never end the loop.
  for (int i = 0; i < 256; ++i) bytes += char(i);
  mivo::strutf8 text = HexEncode(bytes.data(), u32(bytes.size()));
  mivo::stream back = HexDecode(text);
  EXPECT_EQ(std::string(back.data(), back.length()), bytes);
}

TEST(MivoUtf8ToAnsi, IdentityUpToTheFirstZero) {
  std::string out = "untouched";
  EXPECT_FALSE(Utf8ToAnsi("", out));
  EXPECT_EQ(out, "untouched");
  EXPECT_TRUE(Utf8ToAnsi("d\xC3\xA9j\xC3\xA0", out));
  EXPECT_EQ(out, "d\xC3\xA9j\xC3\xA0");
  // The explicit length 5 keeps the inner zero byte in the input, so it is the conversion that
  // stops there.
  EXPECT_TRUE(Utf8ToAnsi(std::string("ab\0cd", 5), out));
  EXPECT_EQ(out, "ab");
}

}  // namespace
}  // namespace UTILS
}  // namespace MIVO

TEST(HexDecodeStrict, AcceptsOnlyWholeDigitPairs) {
  // "abc" fails for its odd length, while "12 4" has an even length and fails only at the space.
  // Empty text is valid and replaces the output with nothing.
  const struct {
    const char* text;
    bool ok;
    std::string bytes;
  } cases[] = {
      {"", true, ""},
      {"00ff7A", true, std::string("\x00\xff\x7a", 3)},
      {"abc", false, ""},
      {"0g", false, ""},
      {"12 4", false, ""},
  };
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(MIVO::UTILS::HexDecodeStrict(c.text, &out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.bytes : "unchanged") << c.text;
  }
}
