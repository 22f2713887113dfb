#include <stdlib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "gtest/gtest.h"
#include "xplatform/common/mivostream.h"

namespace mivo {
namespace {

std::string Bytes(const strutf8& s) { return std::string(s.c_str(), s.length()); }
std::u16string Units(const strutf16& s) { return std::u16string(s.c_str(), s.length()); }

std::u16string Decode(const std::string& utf8) {
  strutf16 out;
  EXPECT_TRUE(mivo_utf8_to_utf16(utf8.data(), static_cast<int>(utf8.size()), &out));
  return Units(out);
}

std::string Encode(const std::u16string& utf16) {
  strutf8 out("stale");
  EXPECT_TRUE(mivo_utf16_to_utf8(utf16.data(), static_cast<u32>(utf16.size()), &out));
  return Bytes(out);
}

TEST(Utf16ToUtf8, EncodesUnitsAsTheTwoPassEncoder) {
  struct Case {
    std::u16string in;
    std::string out;
  } cases[] = {
      {std::u16string(u"A\0\U0001F600", 4), std::string("\x41\xC0\x80\xF0\x9F\x98\x80", 7)},
      {u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {u"\u4f60\u597d", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      // Lone surrogates are written as 3-byte sequences of their own value.
      {std::u16string(1, char16_t(0xD83D)) + u"A", "\xED\xA0\xBD" "A"},
      {std::u16string(1, char16_t(0xDE00)), "\xED\xB8\x80"},
      {std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}, "\xF4\x8F\xBF\xBF"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Encode(c.in));

  char* buffer = nullptr;
  const char16_t units[] = {0x41, 0x00, 0xD83D, 0xDE00};
  EXPECT_EQ(7u, mivo_utf16_to_utf8_buf(units, 4, &buffer));
  EXPECT_EQ(std::string("\x41\xC0\x80\xF0\x9F\x98\x80"), std::string(buffer));
  free(buffer);
  EXPECT_EQ(0u, mivo_utf16_to_utf8_buf(units, 0, &buffer));
  EXPECT_EQ(nullptr, buffer);
}

// A read-only text of `count` copies of `unit`: one 1 MiB chunk mapped over
// and over, so that it takes 1 MiB of memory whatever its length.
class RepeatedText {
 public:
  RepeatedText(char16_t unit, size_t count) : bytes_(count * sizeof(char16_t)) {
    const size_t kChunk = 1 << 20;
    const size_t mapped = (bytes_ + kChunk - 1) / kChunk * kChunk;
    int fd = memfd_create("repeated-text", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, kChunk) != 0) return;
    std::vector<char16_t> chunk(kChunk / sizeof(char16_t), unit);
    if (pwrite(fd, chunk.data(), kChunk, 0) != static_cast<ssize_t>(kChunk)) return;
    void* area = mmap(nullptr, mapped, PROT_NONE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED) return;
    base_ = static_cast<char*>(area);
    mapped_ = mapped;
    for (size_t offset = 0; offset < mapped; offset += kChunk) {
      if (mmap(base_ + offset, kChunk, PROT_READ, MAP_SHARED | MAP_FIXED, fd,
               0) == MAP_FAILED) {
        munmap(base_, mapped_);
        base_ = nullptr;
        break;
      }
    }
    close(fd);
  }
  ~RepeatedText() {
    if (base_ != nullptr) munmap(base_, mapped_);
  }
  const char16_t* data() const { return reinterpret_cast<const char16_t*>(base_); }

 private:
  size_t bytes_;
  size_t mapped_ = 0;
  char* base_ = nullptr;
};

#if defined(__SANITIZE_THREAD__)
extern "C" void AnnotateIgnoreReadsBegin(const char* file, int line);
extern "C" void AnnotateIgnoreReadsEnd(const char* file, int line);
#endif

// While it lives, the thread sanitizer keeps no record of this thread's
// memory accesses. Its record of a read takes memory in proportion to the
// addresses read: for a text of gibibytes, many times the machine's memory
// whatever the text itself takes. Only for code on this thread that touches
// nothing another thread does.
class UnrecordedAccesses {
 public:
#if defined(__SANITIZE_THREAD__)
  UnrecordedAccesses() { AnnotateIgnoreReadsBegin(__FILE__, __LINE__); }
  ~UnrecordedAccesses() { AnnotateIgnoreReadsEnd(__FILE__, __LINE__); }
#else
  UnrecordedAccesses() = default;
#endif
  UnrecordedAccesses(const UnrecordedAccesses&) = delete;
  UnrecordedAccesses& operator=(const UnrecordedAccesses&) = delete;
};

// A text whose UTF-8 form would pass what a string holds is refused; the
// target keeps its content.
TEST(Utf16ToUtf8, ATextTooLongForAStringIsRefused) {
  const u32 kUnits = 0x2AAAAAAB;  // 3 bytes each: 2^31 + 1 bytes
  RepeatedText text(u'\u0800', kUnits);
  ASSERT_NE(nullptr, text.data());
  strutf8 out("keep");
  {
    // The whole text is read to measure it: 1.4 GiB of addresses.
    UnrecordedAccesses unrecorded;
    EXPECT_FALSE(mivo_utf16_to_utf8(text.data(), kUnits, &out));
  }
  EXPECT_EQ("keep", Bytes(out));
  // The same text, short, still converts.
  EXPECT_TRUE(mivo_utf16_to_utf8(text.data(), 5, &out));
  EXPECT_EQ("\xE0\xA0\x80\xE0\xA0\x80\xE0\xA0\x80\xE0\xA0\x80\xE0\xA0\x80",
            Bytes(out));
}

TEST(Utf8ToUtf16, DecodesWellFormedText) {
  EXPECT_EQ(u"ab\u00e9\u4f60\U0001F600", Decode("ab\xC3\xA9\xE4\xBD\xA0\xF0\x9F\x98\x80"));
  EXPECT_EQ(std::u16string(u"a\0b", 3), Decode(std::string("a\0b", 3)));
  EXPECT_EQ(u"\U0010FFFF\uD7FF\uE000", Decode("\xF4\x8F\xBF\xBF\xED\x9F\xBF\xEE\x80\x80"));
}

TEST(Utf8ToUtf16, EachMaximalInvalidSubpartBecomesOneReplacement) {
  const char16_t R = 0xFFFD;
  struct Case {
    std::string in;
    std::u16string out;
  } cases[] = {
      {"\x80", {R}},
      {"\xC0\x80", {R, R}},                    // overlong lead byte
      {"\xC1\xBF", {R, R}},
      {"\xE0\x80\x80", {R, R, R}},             // overlong 3-byte form
      {"\xED\xA0\x80", {R, R, R}},             // encoded surrogate
      {"\xF5\x80", {R, R}},
      {"\xF4\x90\x80\x80", {R, R, R, R}},      // above U+10FFFF
      {"\xE4\xBD" "A", {R, u'A'}},             // truncated then ASCII
      {"\xF0\x9F\x98" "A", {R, u'A'}},
      {"\xF0\x9F\x98", {R}},                   // truncated at the end
      {"\xE4\xBD", {R}},
      {"a\xFF" "b", {u'a', R, u'b'}},
      {"\xC3\xC3\xA9", {R, 0xE9}},
      // The Unicode standard's example: 61 F1 80 80 E1 80 C2 62 80 63 80 BF 64.
      {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64",
       {u'a', R, R, R, u'b', R, u'c', R, R, u'd'}},
  };
  for (const Case& c : cases) EXPECT_EQ(c.out, Decode(c.in)) << c.in.size();
}

TEST(Utf8ToUtf16, EmptyAndNullInput) {
  strutf16 out(u"keep");
  EXPECT_FALSE(mivo_utf8_to_utf16(nullptr, 3, &out));
  EXPECT_FALSE(mivo_utf8_to_utf16("abc", 0, &out));
  EXPECT_EQ(u"keep", Units(out));

  char16_t* buffer = reinterpret_cast<char16_t*>(&out);
  EXPECT_EQ(0, mivo_utf8_to_utf16_buf("abc", 0, &buffer));
  EXPECT_EQ(nullptr, buffer);
  EXPECT_EQ(2, mivo_utf8_to_utf16_buf("\xE4\xBD\xA0z", 4, &buffer));
  EXPECT_EQ(u"\u4f60z", std::u16string(buffer));
  free(buffer);
}

TEST(Utf8Utf16, StringConversionsRoundTrip) {
  const char* text = "Gr\xC3\xBC\xC3\x9F\x65 \xF0\x9F\x98\x80 \xE4\xBD\xA0";
  strutf16 wide(text);
  strutf8 back(wide);
  EXPECT_STREQ(text, back.c_str());
  EXPECT_STREQ(text, strutf8(wide.c_str()).c_str());
  EXPECT_EQ(nullptr, strutf8(strutf16()).data());
}

TEST(CodePage936, ConvertsSamplesBothWays) {
  struct Case {
    std::string ansi;
    std::u16string wide;
  } cases[] = {
      {"ab\xC4\xE3\xBA\xC3", u"ab\u4f60\u597d"},
      {"\x80", u"\u20AC"},
      {"plain ascii", u"plain ascii"},
      {"\xC4\xE3" "x\xBA\xC3", u"\u4f60x\u597d"},
  };
  for (const Case& c : cases) {
    strutf16 wide;
    EXPECT_TRUE(mivo_ansi_to_utf16(c.ansi.data(), static_cast<int>(c.ansi.size()), &wide));
    EXPECT_EQ(c.wide, Units(wide));
    strutf8 ansi;
    EXPECT_TRUE(mivo_utf16_to_ansi(c.wide.data(), static_cast<int>(c.wide.size()), &ansi));
    EXPECT_EQ(c.ansi, Bytes(ansi));
  }
}

TEST(CodePage936, UnconvertibleElementsBecomeOneQuestionMark) {
  struct Case {
    std::u16string wide;
    std::string ansi;
  } cases[] = {
      {u"\U0001F600", "?"},
      {u"a\U0001F600b\u4f60", "a?b\xC4\xE3"},
      {u"\u4f60\U0001F600\U0001F600", "\xC4\xE3??"},
      {std::u16string{u'x', char16_t(0xD83D), u'y'}, "x?y"},   // lone high surrogate
      {std::u16string{char16_t(0xC4), char16_t(0xDE00)}, "??"},  // not in the code page; lone low
      {std::u16string{u'\u4f60', char16_t(0xD83D)}, "\xC4\xE3?"},  // cut at the end
  };
  for (const Case& c : cases) {
    strutf8 ansi;
    EXPECT_TRUE(mivo_utf16_to_ansi(c.wide.data(), static_cast<int>(c.wide.size()), &ansi));
    EXPECT_EQ(c.ansi, Bytes(ansi));
  }
  // Byte sequences the code page does not define.
  struct Back {
    std::string ansi;
    std::u16string wide;
  } backs[] = {
      {"a\xFF" "b", u"a?b"},
      {"\xC4\xE3\xC4", u"\u4f60?"},  // lead byte without its trail byte
  };
  for (const Back& b : backs) {
    strutf16 wide;
    EXPECT_TRUE(mivo_ansi_to_utf16(b.ansi.data(), static_cast<int>(b.ansi.size()), &wide));
    EXPECT_EQ(b.wide, Units(wide));
  }
}

TEST(CodePage936, BufferFormsAndEmptyInput) {
  char* ansi = nullptr;
  EXPECT_EQ(6u, mivo_utf16_to_ansi_buf(u"ab\u4f60\u597d", 4, &ansi));
  EXPECT_STREQ("ab\xC4\xE3\xBA\xC3", ansi);
  free(ansi);
  char16_t* wide = nullptr;
  EXPECT_EQ(4u, mivo_ansi_to_utf16_buf("ab\xC4\xE3\xBA\xC3", 6, &wide));
  EXPECT_EQ(u"ab\u4f60\u597d", std::u16string(wide));
  free(wide);

  EXPECT_EQ(0u, mivo_ansi_to_utf16_buf("ab", 0, &wide));
  EXPECT_EQ(nullptr, wide);
  EXPECT_EQ(0u, mivo_utf16_to_ansi_buf(u"ab", 2, nullptr));
  strutf8 out("keep");
  EXPECT_FALSE(mivo_utf16_to_ansi(u"ab", 0, &out));
  strutf16 out16;
  EXPECT_FALSE(mivo_ansi_to_utf16("ab", 0, &out16));
  EXPECT_EQ("keep", Bytes(out));
}

TEST(CodePage936, ThreadsConvertAtTheSameTime) {
  std::vector<std::thread> threads;
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&mismatches, t] {
      for (int i = 0; i < 200; ++i) {
        strutf8 ansi;
        mivo_utf16_to_ansi(u"ab\u4f60\U0001F600", 5, &ansi);
        strutf16 wide;
        mivo_ansi_to_utf16(ansi.c_str(), static_cast<int>(ansi.length()), &wide);
        if (Bytes(ansi) != "ab\xC4\xE3?" || Units(wide) != u"ab\u4f60?") ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int count : mismatches) EXPECT_EQ(0, count);
}

}  // namespace
}  // namespace mivo
