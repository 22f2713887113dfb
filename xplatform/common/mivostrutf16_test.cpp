/*
 * Tests strutf16 with gtest by copying results into std::u16string for comparison. Construction,
 * assignment and append are checked for content and for the null buffer of empty values; find,
 * case change and trim are checked on small inputs with known results.
 */
#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivostream.h"

namespace mivo {
namespace {

// Passing the length keeps embedded 0 units in the comparison instead of stopping at the first
// one.
std::u16string Str(const strutf16& s) { return std::u16string(s.c_str(), s.length()); }

TEST(StrUtf16, ConstructAndAssign) {
  EXPECT_EQ(u"h\u00e9llo", Str(strutf16("h\xC3\xA9llo")));
  // The length counts UTF-8 bytes: h takes one and the accented letter two.
  EXPECT_EQ(u"h\u00e9", Str(strutf16("h\xC3\xA9llo", 3)));
  EXPECT_EQ(u"abc", Str(strutf16(u"abcdef", 3)));
  EXPECT_EQ(u"abcdef", Str(strutf16(u"abcdef")));
  EXPECT_EQ(u"ab", Str(strutf16(strutf8("ab"))));
  EXPECT_EQ(nullptr, strutf16(static_cast<const char*>(nullptr)).data());
  EXPECT_EQ(nullptr, strutf16(u"").data());
  EXPECT_EQ(u"", std::u16string(strutf16().c_str()));

  strutf16 s(u"x");
  s.assign("\xE4\xBD\xA0");
  EXPECT_EQ(u"\u4f60", Str(s));
  s.assign(strutf8());
  EXPECT_EQ(nullptr, s.data());
  s.assign(u"abc");
  s.append(u"defg", 2);
  s.append(s.c_str());  // source inside the string
  EXPECT_EQ(u"abcdeabcde", Str(s));
  // abc gets capacity 8 and five units still fit; ten units need 11 with the terminator, so the
  // capacity becomes 16.
  EXPECT_EQ(16u, s.capacity());
}

TEST(StrUtf16, Find) {
  const strutf16 s(u"abcabc");
  // From 5, two units would end at 7, past the length 6, so bc is not found there.
  struct Case {
    const char16_t* sub;
    u32 from;
    int expected;
  } cases[] = {
      {u"bc", 0, 1}, {u"bc", 2, 4}, {u"bc", 5, -1}, {u"abc", 3, 3}, {u"abc", 4, -1},
      {u"x", 0, -1}, {u"", 0, -1},  {nullptr, 0, -1}, {u"a", 0xFFFFFFFF, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, s.find(c.sub, c.from)) << c.from;
}

TEST(StrUtf16, CaseChangeTouchesAsciiLettersOnly) {
  strutf16 s(u"aZ\u00e4\u00c4[");
  s.to_upper();
  EXPECT_EQ(u"AZ\u00e4\u00c4[", Str(s));
  s.to_lower();
  EXPECT_EQ(u"az\u00e4\u00c4[", Str(s));
}

TEST(StrUtf16, TrimRemovesSpacesOnly) {
  struct Case {
    const char16_t* in;
    bool right, left;
    const char16_t* expected;
  } cases[] = {
      {u"  a b  ", true, true, u"a b"}, {u"  a b  ", true, false, u"  a b"},
      {u"  a b  ", false, true, u"a b  "}, {u" \t ", true, true, u"\t"},
      {u"\n a \r", true, true, u"\n a \r"},
  };
  for (const Case& c : cases) {
    strutf16 s(c.in);
    s.trim(c.right, c.left);
    EXPECT_EQ(c.expected, Str(s));
  }
  strutf16 blank(u"    ");
  blank.trim(true, true);
  EXPECT_EQ(nullptr, blank.data());
}

}  // namespace
}  // namespace mivo
