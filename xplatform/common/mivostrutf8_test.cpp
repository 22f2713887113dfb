/*
 * Checks strutf8, a string that owns a zero-terminated byte buffer, and the ASCII and search
 * helpers beside it, against results worked out by hand. Length and capacity are tracked apart:
 * the buffer must hold length + 1 bytes, setting a text may shrink it, and appending does not. An
 * empty string holds no buffer, so data() is null while c_str() still yields "". Case tables are
 * walked by a loop that gives each row its own string where the call modifies it; only the first
 * capacity test carries one string from step to step. The tests share no state and may run in any
 * order.
 */
#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivostream.h"

namespace mivo {
namespace {

// Copies length() bytes instead of stopping at the first zero, so a wrong length fails the
// comparison just as wrong text does.
std::string Str(const strutf8& s) { return std::string(s.c_str(), s.length()); }

TEST(StrUtf8Capacity, SettingShrinksBelowHalfAndGrowsWhenFull) {
  struct Step {
    u32 length;
    u32 capacity;
  };
  // Each step assigns a text of `length` to the same string.
  const Step steps[] = {{100, 128}, {10, 16}, {100, 128}, {40, 64},
                        {100, 128}, {70, 128}, {7, 16}, {8, 16}, {1, 4}, {0, 0}};
  strutf8 s;
  // The order of the steps matters, because the capacity left by one decides the next. From 128,
  // length 40 needs 41 bytes, less than half, and drops to 64; length 70 needs 71 and keeps 128.
  for (const Step& step : steps) {
    std::string text(step.length, 'x');
    s.assign(text.data(), static_cast<int>(step.length));
    EXPECT_EQ(step.length, s.length());
    EXPECT_EQ(step.capacity, s.capacity()) << "after assigning " << step.length;
    EXPECT_EQ(0, s.c_str()[s.length()]);
  }
  EXPECT_EQ(nullptr, s.data());
}

TEST(StrUtf8Capacity, FittingCapacityIsNextPowerOfTwoAboveNeed) {
  // need = length + 1
  const u32 cases[][2] = {{1, 4}, {2, 4}, {3, 8}, {6, 8}, {7, 16}, {15, 32}};
  // The power of two is strictly above the need: length 6 needs 7 and gets 8, but length 7 needs
  // exactly 8 and gets 16.
  for (const auto& c : cases) {
    strutf8 s;
    s.resize(c[0]);
    EXPECT_EQ(c[1], s.capacity()) << "length " << c[0];
  }
}

TEST(StrUtf8Capacity, AppendingNeverShrinks) {
  strutf8 s(std::string(100, 'a').c_str());
  ASSERT_EQ(128u, s.capacity());
  // Growth waits until the need exceeds the capacity. Length 127 needs exactly 128 and stays; one
  // more byte needs 129 and moves to 256.
  for (int i = 100; i < 127; ++i) s.append("b");
  EXPECT_EQ(127u, s.length());
  EXPECT_EQ(128u, s.capacity());
  s.append("b");
  EXPECT_EQ(256u, s.capacity());

  // A short append to a string assigned large keeps the large buffer.
  strutf8 t(std::string(100, 'a').c_str());
  t.replace(0, 99, "");
  EXPECT_EQ(128u, t.capacity());
  // One character is left, needing 2 bytes. Assigning a text that short would have cut the
  // capacity to 4.
  t.append("c");
  EXPECT_EQ(128u, t.capacity());
  EXPECT_EQ("ac", Str(t));
}

TEST(StrUtf8Capacity, ReserveAndGrowOnlyGrow) {
  strutf8 s("abc");
  EXPECT_EQ(8u, s.capacity());
  // reserve answers 0 when the buffer is already large enough, whereas grow answers the capacity
  // even if it did not change.
  EXPECT_EQ(0u, s.reserve(3));
  EXPECT_EQ(16u, s.reserve(10));
  EXPECT_EQ(16u, s.grow(5));
  EXPECT_EQ("abc", Str(s));
  EXPECT_EQ(32u, s.grow(16));
}

TEST(StrUtf8Basics, ConstructAssignAppend) {
  EXPECT_EQ(nullptr, strutf8(static_cast<const char*>(nullptr)).data());
  EXPECT_EQ(nullptr, strutf8("").data());
  EXPECT_STREQ("", strutf8().c_str());
  EXPECT_EQ("abc", Str(strutf8("abcdef", 3)));
  // A count of 0 means "measure the text", not "take nothing".
  EXPECT_EQ("abcdef", Str(strutf8("abcdef", 0)));

  strutf8 s("ab");
  s += "cd";
  s.append("efgh", 2);
  s.append(strutf8("!"));
  EXPECT_EQ("abcdef!", Str(s));
  EXPECT_EQ("abcdef!?", Str(s + "?"));
  EXPECT_EQ("abcdef!ab", Str(s + strutf8("ab")));
  s.assign(static_cast<const char*>(nullptr));
  EXPECT_EQ(nullptr, s.data());

  // Sources that point into the string itself.
  strutf8 self("hello");
  // The source lies in the buffer being changed. Doubling "hello" outgrows 8 bytes, so the old
  // buffer must outlive the copy. The next append fits in 16 bytes but overwrites the terminator
  // of its own source, so the length must be taken first. The last assign shrinks the buffer it
  // reads from.
  self += self;
  EXPECT_EQ("hellohello", Str(self));
  self.append(self.c_str() + 5);
  EXPECT_EQ("hellohellohello", Str(self));
  self.assign(self.c_str() + 10);
  EXPECT_EQ("hello", Str(self));
}

TEST(StrUtf8Basics, AppendSubNeedsWholeRangeInside) {
  const strutf8 other("0123456789");
  struct Case {
    u32 pos, count;
    const char* expected;
  } cases[] = {
      {2, 3, "x234"}, {0, 10, "x0123456789"}, {10, 0, "x"}, {8, 3, "x"},
      {5, 0xFFFFFFFF, "x"}, {0xFFFFFFFF, 2, "x"}, {11, 0, "x"},
  };
  // A range that runs past the end is refused whole, not clipped: 8 + 3 is beyond 10. In 32 bits 5
  // + 0xFFFFFFFF wraps to 4, so testing the plain sum would let it through.
  for (const Case& c : cases) {
    strutf8 s("x");
    s.append_sub(other, c.pos, c.count);
    EXPECT_EQ(c.expected, Str(s)) << c.pos << "," << c.count;
  }
}

TEST(StrUtf8Format, ProducesText) {
  strutf8 s("old");
  EXPECT_EQ(8u, s.format("%s-%d", "abc", 1234));
  EXPECT_EQ("abc-1234", Str(s));
  // Shrinks from the 1024-byte working size.
  EXPECT_EQ(16u, s.capacity());
}

TEST(StrUtf8Format, ArgumentsMayPointIntoTheString) {
  strutf8 s("abc");
  // Writing straight into the buffer would put the slash over the terminator of "abc" before the
  // second %s is read.
  s.format("%s/%s", s.c_str(), s.c_str());
  EXPECT_EQ("abc/abc", Str(s));
}

TEST(StrUtf8Format, LengthLimits) {
  // 1023 characters and the terminator just fill the 1024-byte working size, and 1024 is the first
  // length that does not fit. 524287 is the longest result accepted, 524288 bytes with its
  // terminator.
  const u32 lengths[] = {1023, 1024, 2048, 100000, 524287};
  for (u32 n : lengths) {
    strutf8 s;
    EXPECT_EQ(n, s.format("%*s", static_cast<int>(n), "z")) << n;
    EXPECT_EQ(n, s.length());
    EXPECT_EQ('z', s.c_str()[n - 1]);
    EXPECT_EQ(0, s.c_str()[n]);
  }
  strutf8 too_long("keep?");
  // A result over the limit does not leave the old text in place: the string ends up empty and
  // without a buffer.
  EXPECT_EQ(0u, too_long.format("%*s", 524288, "z"));
  EXPECT_EQ(nullptr, too_long.data());
  strutf8 much_too_long("keep?");
  much_too_long.format("%*s", 2000000, "z");
  EXPECT_EQ(nullptr, much_too_long.data());
}

TEST(StrUtf8Format, EmptyResultFreesTheBuffer) {
  strutf8 s("something");
  EXPECT_EQ(0u, s.format("%s", ""));
  EXPECT_EQ(nullptr, s.data());
  EXPECT_EQ(0u, s.capacity());
}

TEST(StrUtf8Resize, SetsLengthAndTerminator) {
  strutf8 s("abcdef");
  EXPECT_EQ(3u, s.resize(3));
  EXPECT_EQ("abc", Str(s));
  EXPECT_EQ(0u, s.resize(0));
  EXPECT_EQ(nullptr, s.data());
  EXPECT_EQ(20u, s.resize(20));
  EXPECT_EQ(0, s.c_str()[20]);
}

TEST(StrUtf8Substr, RangesInsideAndOutside) {
  const strutf8 s("abcdefg");
  struct Case {
    u32 pos, count;
    const char* expected;
  } cases[] = {
      {0, strutf8::npos, "abcdefg"}, {3, strutf8::npos, "defg"}, {7, strutf8::npos, ""},
      {8, strutf8::npos, ""},        {3, 5, ""},                  {3, 4, "defg"},
      {0, 0, ""},                    {2, 2, "cd"},
      // pos + count wraps in 32 bits.
      {5, 0xFFFFFFFE, ""},           {0xFFFFFFF0, 0x20, ""},      {0xFFFFFFFF, 1, ""},
  };
  // A count reaching past the end gives an empty result, not the remaining tail: 3 + 5 exceeds 7.
  // The row with count 0 must stay empty too, although the constructor reads a count of 0 as the
  // whole text.
  for (const Case& c : cases) {
    strutf8 sub = s.substr(c.pos, c.count);
    EXPECT_EQ(c.expected, Str(sub)) << c.pos << "," << c.count;
    if (*c.expected == 0) {
      EXPECT_EQ(nullptr, sub.data());
    }
  }
}

TEST(StrUtf8Replace, ReplacesDeletesAndIgnoresOutOfRange) {
  struct Case {
    const char* text;
    u32 pos, count;
    const char* str;
    const char* expected;
  } cases[] = {
      {"abcdef", 1, 3, "X", "aXef"},
      {"abcdef", 1, 3, "", "aef"},
      {"abcdef", 0, 6, "", ""},
      {"abcdef", 6, 0, "gh", "abcdefgh"},
      {"abcdef", 0, 0, "12", "12abcdef"},
      {"abcdef", 2, 1, "123456", "ab123456def"},
      {"abcdef", 7, 0, "X", "abcdef"},
      {"abcdef", 4, 3, "X", "abcdef"},
      {"abcdef", 0xFFFFFFFF, 2, "X", "abcdef"},
      {"abcdef", 2, 0xFFFFFFFF, "X", "abcdef"},
      {"", 0, 0, "new", "new"},
  };
  // Position 6 is valid as the end of "abcdef", so text can be added there. Ranges beyond it
  // change nothing, including 2 + 0xFFFFFFFF, which wraps to 1.
  for (const Case& c : cases) {
    strutf8 s(c.text);
    s.replace(c.pos, c.count, c.str);
    EXPECT_EQ(c.expected, Str(s)) << c.text << " " << c.pos << "," << c.count;
    EXPECT_EQ(0, s.c_str()[s.length()]);
  }
  strutf8 s("abcdef");
  // Null leaves the string alone, unlike "", which deletes the range.
  s.replace(0, 1, nullptr);
  EXPECT_EQ("abcdef", Str(s));
  // The source "def" starts at index 3, and the tail "cdef" moves from index 2 to 3. Moving the
  // tail before saving the source would insert "cde" instead.
  s.replace(0, 2, s.c_str() + 3);  // source inside the string
  EXPECT_EQ("defcdef", Str(s));
}

TEST(StrUtf8Find, FindsFirstMatchFromPosition) {
  const strutf8 s("abcabcabd Hello");
  struct Case {
    const char* sub;
    int from;
    bool ignore_case;
    int expected;
  } cases[] = {
      {"abc", 0, false, 0},   {"abc", 1, false, 3},   {"abd", 0, false, 6},
      {"cabd", 0, false, 5},  {"hello", 0, false, -1}, {"hello", 0, true, 10},
      {"HELLO", 3, true, 10}, {"Hello", 11, false, -1}, {"d", 15, false, -1},
      {"abc", -1, false, -1}, {"abc", 0x7FFFFFFF, false, -1}, {nullptr, 0, false, -1},
      {"", 0, false, -1},     {"abcabcabd Hello!", 0, false, -1},
  };
  // The result is an index from the start of the string, whatever the start position. Empty and
  // null patterns match nowhere, and neither does a start at the length, 15.
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, s.find(c.sub, c.from, c.ignore_case)) << (c.sub ? c.sub : "null");
  EXPECT_EQ(-1, strutf8().find("a"));
}

TEST(StrUtf8Find, LongPatternsUseTheHeapTable) {
  std::string pattern(59, 'a');
  pattern += 'b';  // 60 characters
  std::string text = std::string(100, 'a') + "b" + std::string(5, 'c');
  strutf8 s(text.c_str());
  // The "b" is at index 100 and is the 60th character of the pattern, so the match starts at 100 -
  // 59 = 41. Earlier starts fail only at the last character, which exercises the fallback through
  // the table.
  EXPECT_EQ(41, s.find(pattern.c_str()));
  std::string upper = pattern;
  for (char& ch : upper) ch = static_cast<char>(ch - 32);
  EXPECT_EQ(41, s.find(upper.c_str(), 0, true));
  EXPECT_EQ(-1, s.find(upper.c_str(), 0, false));
}

TEST(StrUtf8Find, KmpTableHoldsBorderLengthsMinusOne) {
  int table[8];
  mivo_kmp_prefix("aabaaab", 7, table, false);
  // At index 5 the border "aa" cannot be extended, since "b" would have to follow; the search
  // falls back to "a" and extends that to "aa", giving 2 - 1 = 1. At index 6 the border is "aab",
  // giving 2.
  const int expected[] = {-1, 0, -1, 0, 1, 1, 2};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(expected[i], table[i]) << i;
  mivo_kmp_prefix("aA", 2, table, true);
  EXPECT_EQ(0, table[1]);
  // The marker shows that a pattern of one character writes one entry and nothing behind it.
  table[1] = 42;
  mivo_kmp_prefix("a", 1, table, false);
  EXPECT_EQ(-1, table[0]);
  EXPECT_EQ(42, table[1]);
}

TEST(StrUtf8Rfind, FindsLastMatchBeforeEnd) {
  const strutf8 s("abcabcAbc");
  struct Case {
    const char* sub;
    int from_end;
    bool ignore_case;
    int expected;
  } cases[] = {
      {"abc", 0, false, 3}, {"abc", 0, true, 6},   {"abc", 1, true, 3},
      {"abc", 4, false, 0}, {"abc", 7, false, -1}, {"bc", 0, false, 7},
      {"abc", 0x7FFFFFFF, false, -1}, {"abc", -5, false, -1},
      {"", 0, false, -1},   {nullptr, 0, false, -1}, {"abcabcAbcd", 0, false, -1},
  };
  // from_end leaves that many trailing characters out of the search. With 4, only "abcab" remains
  // of the nine, so the match is at 0; with 7, two characters are too few for "abc".
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, s.rfind(c.sub, c.from_end, c.ignore_case))
        << (c.sub ? c.sub : "null") << " " << c.from_end;
}

TEST(StrUtf8Case, ChangesAsciiLettersOnly) {
  struct Case {
    const char* in;
    const char* lower;
    const char* upper;
  } cases[] = {
      {"\xC3\x84" "BC", "\xC3\x84" "bc", "\xC3\x84" "BC"},
      {"Ab\xE4", "ab\xE4", "AB\xE4"},
      // A 4-byte sequence followed by ASCII letters.
      {"\xF0\x9F\x98\x80" "Ab", "\xF0\x9F\x98\x80" "ab", "\xF0\x9F\x98\x80" "AB"},
      {"\xE4\xBD\xA0Zz", "\xE4\xBD\xA0zz", "\xE4\xBD\xA0ZZ"},
      {"[@`{", "[@`{", "[@`{"},
  };
  // Some literals are split because a hex escape swallows following hex digits, and B and C are
  // such digits. The lone \xE4 at the end is an unfinished sequence that must not lead the scan
  // past the terminator. The last row holds the direct neighbours of A, Z, a and z.
  for (const Case& c : cases) {
    strutf8 lower(c.in), upper(c.in);
    lower.to_lower();
    upper.to_upper();
    EXPECT_EQ(c.lower, Str(lower));
    EXPECT_EQ(c.upper, Str(upper));
  }
}

TEST(StrUtf8Trim, RemovesTheFourWhiteSpaceCharacters) {
  struct Case {
    const char* in;
    bool right;
    const char* expected;
  } cases[] = {
      {" \t\r\nab c \n", true, "ab c"},
      {" \t\r\nab c \n", false, "ab c \n"},
      {"\v ab", true, "\v ab"},
      {"abc", true, "abc"},
  };
  // Leading white space goes in both modes; the flag adds the trailing side. Inner spaces stay,
  // and \v does not count as white space.
  for (const Case& c : cases) {
    strutf8 s(c.in);
    s.trim(c.right);
    EXPECT_EQ(c.expected, Str(s)) << c.in;
  }
  strutf8 blank(" \t \r\n");
  blank.trim(true);
  EXPECT_EQ(nullptr, blank.data());
  strutf8 left("  x ");
  left.trim_left();
  EXPECT_EQ("x ", Str(left));
}

TEST(StrUtf8Compare, EqualityAndOrder) {
  EXPECT_TRUE(strutf8("abc") == strutf8("abc"));
  EXPECT_TRUE(strutf8("abc") != strutf8("abd"));
  EXPECT_TRUE(strutf8() == strutf8(""));
  EXPECT_FALSE(strutf8("ab") == strutf8("abc"));
  EXPECT_TRUE(strutf8("ab") < strutf8("abc"));
  EXPECT_TRUE(strutf8("abc") < strutf8("\xC3"));  // unsigned bytes
  EXPECT_FALSE(strutf8("a") < strutf8());
  // Less-than must be false for equal strings, or sorting and ordered containers would break.
  EXPECT_FALSE(strutf8() < strutf8());
  EXPECT_TRUE(strutf8() < strutf8("a"));
}

TEST(StrUtf8Helpers, SpacePrefixAndToUpper) {
  EXPECT_TRUE(mivo_is_space(" "));
  EXPECT_TRUE(mivo_is_space("\r"));
  EXPECT_FALSE(mivo_is_space("\v"));
  EXPECT_FALSE(mivo_is_space(nullptr));
  EXPECT_EQ('Q', mivo_toupper_ascii('q'));
  EXPECT_EQ('{', mivo_toupper_ascii('{'));
  EXPECT_EQ(0xE4, mivo_toupper_ascii(0xE4));
  // The answer is 1 when the text starts with the prefix, 0 at a differing character, and -1 when
  // the text ends while still matching, as "ab" does against "abc".
  EXPECT_EQ(1, mivo_str_prefix_compare("abcdef", "abc", false));
  EXPECT_EQ(1, mivo_str_prefix_compare("abc", "abc", false));
  EXPECT_EQ(0, mivo_str_prefix_compare("abcdef", "ABC", false));
  EXPECT_EQ(1, mivo_str_prefix_compare("abcdef", "ABC", true));
  EXPECT_EQ(0, mivo_str_prefix_compare("abx", "abc", false));
  EXPECT_EQ(-1, mivo_str_prefix_compare("ab", "abc", false));
}

TEST(StrUtf8Limits, NeedAboveLimitIsFatal) {
  strutf8 s;
  // These lengths are the smallest to fail: the terminator lifts the need one element above the
  // limit, 0x7FFFFFFF for bytes and 0x3FFFFFFF for two-byte units. The expected text is a regular
  // expression, hence the escaped parentheses.
  EXPECT_DEATH(s.resize(0x7FFFFFFF), "_l <= 0x7FFFFFFF/sizeof\\(T\\)");
  strutf16 w;
  EXPECT_DEATH(w.resize(0x3FFFFFFF), "_l <= 0x7FFFFFFF/sizeof\\(T\\)");
}

}  // namespace
}  // namespace mivo
