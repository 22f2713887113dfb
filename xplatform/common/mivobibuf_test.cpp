/*
 * Checks the byte buffer and the 8-bit and UTF-16 texts against the rules for empty input,
 * ownership and joining. The text tests compare content through small helpers that turn a value
 * into a standard string by its length, so zero units inside the text count. A recurring theme is
 * what happens to a value when the source is null or empty: assign empties it, while the text set
 * calls leave it alone.
 */
#include "xplatform/common/mivobibuf.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivobiblock.h"

namespace {

std::string Str(const tag_bi_str& s) {
  return s.c_str() ? std::string(s.c_str(), s.length()) : std::string();
}

std::u16string Str16(const tag_bi_stru16& s) {
  return s.c_str() ? std::u16string(s.c_str(), s.length()) : std::u16string();
}

TEST(BiBuf, AssignAndSetOfNothing) {
  tag_bi_buf b("xy", 2);
  b.assign("p", 0);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(nullptr, b.data());
  b.assign("xy", 2);
  b.assign(nullptr, 5);
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(nullptr, b.data());

  b.assign("xy", 2);
  // Length 0 is a success for set, yet it still frees the buffer, as the null data() shows.
  EXPECT_TRUE(b.set("p", 0));
  EXPECT_TRUE(b.empty());
  EXPECT_EQ(nullptr, b.data());

  // An empty source leaves the value as it is.
  b.assign("xy", 2);
  EXPECT_TRUE(b.set(tag_bi_buf()));
  EXPECT_EQ(2u, b.size());
}

TEST(BiBuf, CopiesTakeCompareAndBlocks) {
  tag_bi_buf a("abc", 3);
  tag_bi_buf copy(a);
  EXPECT_TRUE(copy.equals(a));
  EXPECT_NE(a.data(), copy.data());
  EXPECT_TRUE(tag_bi_buf().equals(tag_bi_buf()));
  // Sizes differ, so the result is 2 - 3 = -1. With equal sizes it comes from memcmp, where just
  // the sign is sure.
  EXPECT_EQ(-1, tag_bi_buf("ab", 2).compare(a));
  EXPECT_GT(tag_bi_buf("abd", 3).compare(a), 0);

  char out[3];
  EXPECT_TRUE(a.copy_to(out));
  EXPECT_EQ(0, memcmp(out, "abc", 3));
  EXPECT_FALSE(a.copy_to(nullptr));
  EXPECT_FALSE(tag_bi_buf().copy_to(out));

  void* dup = nullptr;
  EXPECT_TRUE(a.dup(&dup));
  EXPECT_EQ(0, memcmp(dup, "abc", 3));
  free(dup);
  EXPECT_FALSE(tag_bi_buf().dup(&dup));

  tag_bi_block block;
  EXPECT_TRUE(a.copy_to_block(block));
  EXPECT_EQ(3u, block.bi_block_length());
  EXPECT_FALSE(tag_bi_buf().copy_to_block(block));
  tag_bi_buf from_block;
  EXPECT_TRUE(from_block.set(block));
  EXPECT_TRUE(from_block.equals(a));

  tag_bi_buf taker;
  EXPECT_TRUE(taker.take(copy));
  EXPECT_TRUE(copy.empty());
  EXPECT_TRUE(taker.equals(a));
}

TEST(BiStr, SetAssignAndCompare) {
  tag_bi_str s("old");
  EXPECT_FALSE(s.set("new", 0));
  EXPECT_EQ("old", Str(s));
  EXPECT_FALSE(s.set(tag_bi_str()));
  EXPECT_EQ("old", Str(s));
  EXPECT_TRUE(s.set("newer", 3));
  EXPECT_EQ("new", Str(s));
  // The terminator follows the three copied units, where the source has 'e'.
  EXPECT_EQ(0, s.c_str()[3]);
  EXPECT_TRUE(s.set("whole", -1));
  EXPECT_EQ("whole", Str(s));
  s.assign("");
  EXPECT_EQ(nullptr, s.c_str());

  EXPECT_EQ(-1, tag_bi_str("ab").compare(tag_bi_str("abc")));
  EXPECT_GT(tag_bi_str("abd").compare(tag_bi_str("abc")), 0);
  EXPECT_TRUE(tag_bi_str("abc").equals(tag_bi_str("abc")));

  bi_str_utf8 exact;
  // The length is given, so the zero byte in the middle is kept as content.
  exact.assign("a\0b", 3u);
  EXPECT_EQ(3u, exact.length());
  EXPECT_EQ(std::string("a\0b", 3), Str(exact));
}

TEST(BiStr, JoinPathTable) {
  const struct {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {
      {"a/", "/b", "a/b"}, {"a", "b", "a/b"}, {"a/", "b", "a/b"}, {"a", "/b", "a/b"},
      {"", "b", "/b"},     {"a", "", "a/"},   {"", "", "/"},      {"a\\", "b", "a\\/b"},
  };
  for (const auto& c : cases) {
    tag_bi_str out("previous");
    tag_bi_str(c.a).join_path(tag_bi_str(c.b), out);
    EXPECT_EQ(c.joined, Str(out)) << c.a << " + " << c.b;

    tag_bi_stru16 out16;
    tag_bi_stru16(c.a, -1).join_path(tag_bi_stru16(c.b, -1), out16);
    EXPECT_EQ(tag_bi_stru16(c.joined, -1).compare(out16), 0) << c.a << " + " << c.b;
  }
  // The output may be one of the inputs.
  tag_bi_str a("dir");
  // Works because the joined buffer is complete before the old text of a is freed.
  a.join_path(tag_bi_str("file"), a);
  EXPECT_EQ("dir/file", Str(a));
}

TEST(BiStr, ConcatAndSlashes) {
  tag_bi_str a("x\\y");
  tag_bi_str out("old");
  a.concat(tag_bi_str("\\z"), out);
  EXPECT_EQ("x\\y\\z", Str(out));
  EXPECT_EQ(5u, out.to_slashes());
  EXPECT_EQ("x/y/z", Str(out));
  // Both inputs and the output are one value here: 5 + 5 = 10 units are built before the old 5 are
  // freed.
  out.concat(out, out);
  EXPECT_EQ("x/y/zx/y/z", Str(out));

  tag_bi_stru16 w(u"a\\b", -1);
  w.to_slashes();
  EXPECT_EQ(u"a/b", Str16(w));
}

TEST(BiStr, Utf16ZeroUnitBecomesC080) {
  const char16_t units[] = {u'a', 0, u'b'};
  // An explicit 3 is needed, as -1 would stop at the 0 unit after one unit.
  tag_bi_stru16 w(units, 3);
  ASSERT_EQ(3u, w.length());
  tag_bi_str s(w);
  // The literal is split because the b would otherwise be read as part of the hex escape \x80.
  EXPECT_EQ(std::string("a\xC0\x80" "b"), Str(s));
  EXPECT_EQ(std::string("a\xC0\x80" "b"), w.to_std_string());
  // Backslashes are replaced without losing the 0 unit.
  w.to_slashes();
  EXPECT_EQ(std::u16string(units, 3), Str16(w));
}

TEST(BiStrU16, ConstructionSetAndUtf8) {
  EXPECT_EQ(u"\u4E2Dx", Str16(tag_bi_stru16("\xE4\xB8\xAD" "x", -1)));
  EXPECT_TRUE(tag_bi_stru16("abc", 0).empty());
  // The cast picks the UTF-8 constructor; a bare nullptr would fit both pointer types.
  EXPECT_TRUE(tag_bi_stru16(static_cast<const char*>(nullptr), 3).empty());
  EXPECT_EQ(u"ab", Str16(tag_bi_stru16(u"abc", 2)));

  tag_bi_stru16 w(u"keep", -1);
  EXPECT_FALSE(w.set(u"x", 0));
  EXPECT_FALSE(w.set(static_cast<const char16_t*>(nullptr), 1));
  EXPECT_FALSE(w.set_utf8("", -1));
  EXPECT_FALSE(w.set(tag_bi_stru16()));
  EXPECT_EQ(u"keep", Str16(w));
  EXPECT_TRUE(w.set_utf8("ok", -1));
  EXPECT_EQ(u"ok", Str16(w));
  EXPECT_EQ("ok", w.to_std_string());
  // Unlike set_utf8 with "", which left "keep" in place, assign empties the value.
  w.assign("");
  EXPECT_TRUE(w.empty());

  EXPECT_EQ(-1, tag_bi_stru16(u"ab", -1).compare(tag_bi_stru16(u"abc", -1)));

  bi_str_utf16 v("utf8");
  EXPECT_EQ(u"utf8", Str16(v));
  v.assign(u"xyz");
  EXPECT_EQ(3u, v.length());
  EXPECT_EQ(2u, v.assign(u"xyz", 2u));
  EXPECT_EQ(u"xy", Str16(v));
  EXPECT_EQ(0u, v.assign_utf8(nullptr, 4));
  EXPECT_TRUE(v.empty());
  // Three UTF-8 bytes make one unit, and the return value counts units.
  EXPECT_EQ(1u, v.assign_utf8("\xE4\xB8\xAD", 3));
}

}  // namespace
