/*
 * Checks the byte stream through its public calls, comparing whole contents, embedded zeros
 * included, by way of Bytes. The cases cover construction and assignment, ownership passing out
 * and back in, resizing and replacing, text comparison and the bit operations. Several tests carry
 * one stream through successive steps, so their expectations depend on the order of the lines.
 */
#include <stdlib.h>
#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivostream.h"

namespace mivo {
namespace {

// An empty stream may have null data, which std::string must not be given, so "" stands in for it.
std::string Bytes(const stream& s) { return std::string(s.data() ? s.data() : "", s.length()); }

TEST(Stream, ConstructAndAssign) {
  EXPECT_EQ(std::string("a\0b", 3), Bytes(stream(static_cast<const void*>("a\0b"), 3)));
  EXPECT_EQ("abc", Bytes(stream("abc")));
  // The expected bytes are UTF-16 in little-endian order: 'a' is 61 00.
  EXPECT_EQ(std::string("a\0b\0", 4), Bytes(stream(u"ab")));
  EXPECT_EQ(std::string("a\0", 2), Bytes(stream(u"ab", 1)));

  stream s;
  s.assign(strutf16(u"\u4f60"));
  EXPECT_EQ(std::string("\x60\x4f", 2), Bytes(s));
  s.assign(strutf8("text"));
  EXPECT_EQ("text", Bytes(s));
  s.append("\0x", 2);
  EXPECT_EQ(std::string("text\0x", 6), Bytes(s));
  // The byte after the content is a 0 that length() does not count.
  EXPECT_EQ(0, s.data()[s.length()]);
  // A null source empties the stream whatever length comes with it.
  s.assign(nullptr, 5);
  EXPECT_EQ(nullptr, s.data());
}

TEST(Stream, DetachAndAttachTransferOwnership) {
  stream s("hello");
  void* buffer = s.detach();
  EXPECT_EQ(nullptr, s.data());
  EXPECT_EQ(0u, s.length());
  EXPECT_STREQ("hello", static_cast<char*>(buffer));

  // The attached buffer has no room for a terminator until the next growth.
  s.attach(buffer, 5);
  EXPECT_EQ(5u, s.length());
  EXPECT_EQ(5u, s.capacity());
  s.append("!", 1);
  EXPECT_EQ("hello!", Bytes(s));
  // Six bytes and their terminator need 7, more than the attached 5.
  EXPECT_EQ(8u, s.capacity());
  EXPECT_EQ(0, s.data()[6]);

  s.attach(malloc(4), 0);  // taken and freed: nothing to hold
  EXPECT_EQ(nullptr, s.data());
}

TEST(Stream, ResizeClearsAddedBytesAndReplace) {
  stream s("ab");
  s.resize(5);
  EXPECT_EQ(std::string("ab\0\0\0", 5), Bytes(s));
  // Bytes 1 to 3 give way to four new ones: 5 - 3 + 4 = 6, with the last 0 moved up.
  s.replace(1, 3, "XYZW", 4);
  EXPECT_EQ(std::string("aXYZW\0", 6), Bytes(s));
  s.replace(0, 2, "", 0);
  EXPECT_EQ(std::string("YZW\0", 4), Bytes(s));
  s.replace(3, 2, "q", 1);  // range beyond the end
  EXPECT_EQ(std::string("YZW\0", 4), Bytes(s));
}

TEST(Stream, Compare) {
  // The 0 at index 3 lets the cases tell its stop from the one at count: {0, 7, "abc"} ends at the
  // 0 and matches, while {5, 3, "ef"} reaches 8, past the 7 bytes, and gives -1.
  const stream s(static_cast<const void*>("abc\0def"), 7);
  struct Case {
    int pos, count;
    const char* text;
    int expected;
  } cases[] = {
      {0, 0, "abc", 0},  {0, 2, "ab", 0},   {0, 2, "abc", -1}, {4, 0, "def", 0},
      {4, 3, "def", 0},  {4, 3, "dee", 1},  {5, 3, "ef", -1},  {0, 7, "abc", 0},
      {7, 0, "", 0},     {-1, 1, "", -1},   {1, -1, "", -1},   {0x7FFFFFFF, 0x7FFFFFFF, "", -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, s.compare(c.pos, c.count, strutf8(c.text))) << c.pos << "," << c.count;
}

TEST(Stream, BitOperations) {
  stream s;
  EXPECT_FALSE(s.get_bit(0));
  s.set_bit(9, true);  // grows to 2 bytes
  EXPECT_EQ(2u, s.length());
  EXPECT_EQ(std::string("\x00\x40", 2), Bytes(s));
  EXPECT_TRUE(s.get_bit(9));
  EXPECT_FALSE(s.get_bit(8));
  EXPECT_FALSE(s.get_bit(16));
  // The highest index must be turned down by the range check without reading any byte.
  EXPECT_FALSE(s.get_bit(0xFFFFFFFF));
  s.set_bit(0, true);
  EXPECT_EQ(std::string("\x80\x40", 2), Bytes(s));
  s.set_bit(9, false);
  // Clearing the highest set bit does not shrink the content.
  EXPECT_EQ(std::string("\x80\x00", 2), Bytes(s));

  stream a(static_cast<const void*>("\x0F"), 1);
  a.or_with(stream(static_cast<const void*>("\xF0\x01\x02"), 3));
  // 0F and F0 combine to FF; the other two bytes come from the longer operand.
  EXPECT_EQ("\xFF\x01\x02", Bytes(a));
  a.and_with(stream(static_cast<const void*>("\x3C\x03"), 2));
  // The third byte lies beyond the two-byte mask and stays 02.
  EXPECT_EQ("\x3C\x01\x02", Bytes(a));
  stream longer(static_cast<const void*>("\xFF\xFF\xFF\xFF"), 4);
  longer.and_with(stream(static_cast<const void*>("\x0F"), 1));
  EXPECT_EQ("\x0F\xFF\xFF\xFF", Bytes(longer));
}

}  // namespace
}  // namespace mivo
