/*
 * Exercises tag_bi_block, a growable byte block, through its public calls, with each test starting
 * from fresh blocks. Results are judged by return value, by length and capacity, and by the bytes
 * that Content copies out. Between them the tests pin down how capacity follows the step, which
 * calls refuse the block's own memory, and who owns a buffer as it moves between blocks.
 */
#include "xplatform/common/mivobiblock.h"

#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivobibuf.h"

namespace {

std::string Content(const tag_bi_block& b) {
  return std::string(reinterpret_cast<const char*>(b.bi_block_data()), b.bi_block_length());
}

TEST(BiBlock, CapacityGrowsInStepsAndKeepsContent) {
  tag_bi_block b;
  ASSERT_TRUE(b.bi_block_set_step(512));
  ASSERT_TRUE(b.bi_block_assign("abc", 3));
  EXPECT_EQ(512u, b.bi_block_capacity());
  const std::string more(600, 'x');
  ASSERT_NE(nullptr, b.bi_block_append(more.data(), 600));
  // 3 + 600 = 603 bytes need two steps of 512, hence 1024.
  EXPECT_EQ(1024u, b.bi_block_capacity());
  EXPECT_EQ(603u, b.bi_block_length());
  EXPECT_EQ("abc" + more, Content(b));
  // Shorter content keeps the buffer.
  ASSERT_TRUE(b.bi_block_assign("z", 1));
  EXPECT_EQ(1024u, b.bi_block_capacity());
  EXPECT_EQ("z", Content(b));
  EXPECT_FALSE(b.bi_block_set_step(0));
  EXPECT_EQ(512u, b.bi_block_step());
}

TEST(BiBlock, SelfAssignAndAttachOwnBufferAreRefused) {
  tag_bi_block b;
  ASSERT_TRUE(b.bi_block_assign("abcd", 4));
  // A source at the very start of the own buffer is refused even for fewer bytes than are held,
  // and the content must survive all three refusals.
  EXPECT_FALSE(b.bi_block_assign(b.bi_block_data(), 2));
  EXPECT_FALSE(b.bi_block_assign(b));
  EXPECT_FALSE(b.bi_block_attach(b.bi_block_data(), 1));
  EXPECT_EQ("abcd", Content(b));
  // A range inside the own buffer (not at its start) is copied safely.
  ASSERT_TRUE(b.bi_block_assign(b.bi_block_data() + 1, 3));
  EXPECT_EQ("bcd", Content(b));
  // Appending a block's own bytes across a growth.
  ASSERT_NE(nullptr, b.bi_block_append(b.bi_block_data(), 3));
  EXPECT_EQ("bcdbcd", Content(b));
}

TEST(BiBlock, CompareOrdersPrefixesFirst) {
  tag_bi_block b;
  ASSERT_TRUE(b.bi_block_assign("ab", 2));
  const struct {
    const char* other;
    int expected;
  } cases[] = {{"abc", -1}, {"a", 1}, {"ab", 0}, {"b", -1}, {"aa", 1}, {"", 1}};
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, b.bi_block_compare(c.other, static_cast<u32>(strlen(c.other))))
        << c.other;
  }
  // A null pointer is not treated as empty text: it gives -1, while "" in the table gives 1.
  EXPECT_EQ(-1, b.bi_block_compare(nullptr, 0));
  tag_bi_block empty;
  EXPECT_EQ(0, empty.bi_block_compare("", 0));
}

TEST(BiBlock, ResizeZeroFreesAndBytesAreBounded) {
  tag_bi_block b;
  u8 byte = 0;
  EXPECT_FALSE(b.bi_block_get_byte(0, &byte));
  ASSERT_TRUE(b.bi_block_assign("xyz", 3));
  ASSERT_NE(nullptr, b.bi_block_resize(5));
  EXPECT_EQ("xyz", Content(b).substr(0, 3));
  ASSERT_NE(nullptr, b.bi_block_resize(2));
  EXPECT_EQ("xy", Content(b));
  EXPECT_TRUE(b.bi_block_set_byte(1, 'Q'));
  // Length 2 is the bound here, so index 2 is refused although three bytes were stored before.
  EXPECT_FALSE(b.bi_block_set_byte(2, 'Q'));
  EXPECT_TRUE(b.bi_block_get_byte(1, &byte));
  EXPECT_EQ('Q', byte);
  EXPECT_FALSE(b.bi_block_get_byte(1, nullptr));
  // Null is also the answer to a resize to 0, so here it does not signal a failure.
  EXPECT_EQ(nullptr, b.bi_block_resize(0));
  EXPECT_TRUE(b.bi_block_is_empty());
  EXPECT_EQ(0u, b.bi_block_capacity());
  EXPECT_FALSE(b.bi_block_get_byte(0, &byte));
}

TEST(BiBlock, AppendOfNothingChangesNothing) {
  tag_bi_block b;
  ASSERT_TRUE(b.bi_block_assign("ab", 2));
  EXPECT_EQ(nullptr, b.bi_block_append(nullptr, 3));
  EXPECT_EQ(nullptr, b.bi_block_append("c", 0));
  EXPECT_EQ("ab", Content(b));
}

TEST(BiBlock, OwnershipMovesThroughAttachDetachSwapAndCopies) {
  tag_bi_block a;
  void* buffer = malloc(4);
  memcpy(buffer, "wxyz", 4);
  ASSERT_TRUE(a.bi_block_attach(buffer, 4));
  EXPECT_EQ(4u, a.bi_block_capacity());
  tag_bi_block copy(a);
  EXPECT_EQ("wxyz", Content(copy));
  EXPECT_NE(a.bi_block_data(), copy.bi_block_data());

  tag_bi_block other;
  other.bi_block_set_step(8);
  // The step travels with the buffer: a takes over the step of 8 and the empty content.
  other.bi_block_swap(a);
  EXPECT_TRUE(a.bi_block_is_empty());
  EXPECT_EQ(8u, a.bi_block_step());
  EXPECT_EQ("wxyz", Content(other));

  // This makes a copy: buf is read again after the block's buffer has been freed.
  tag_bi_buf buf = other.bi_block_to_buf();
  EXPECT_EQ(4u, buf.size());
  EXPECT_EQ(0, memcmp(buf.data(), "wxyz", 4));

  void* taken = other.bi_block_detach();
  EXPECT_TRUE(other.bi_block_is_empty());
  // The malloc'd address survived attach, swap and detach, so no copy was made and the test must
  // free it.
  EXPECT_EQ(buffer, taken);
  free(taken);

  ASSERT_TRUE(a.bi_block_assign(buf));
  EXPECT_EQ("wxyz", Content(a));
  EXPECT_TRUE(a.bi_block_assign(nullptr, 3));
  EXPECT_TRUE(a.bi_block_is_empty());
  a.bi_block_init();
  EXPECT_EQ(1u, a.bi_block_step());
}

TEST(BiBlock, HugeGrowthFailsWithoutLeaking) {
  tag_bi_block b;
  ASSERT_TRUE(b.bi_block_set_step(16));
  ASSERT_TRUE(b.bi_block_assign("ab", 2));
  // 0xFFFFFFF9 rounds up past 4 GiB: the buffer cannot be made.
  EXPECT_EQ(nullptr, b.bi_block_resize(0xFFFFFFF9u));
  // A failed resize gives up the old content too; "ab" is not kept.
  EXPECT_TRUE(b.bi_block_is_empty());
  EXPECT_EQ(0u, b.bi_block_length());
}

}  // namespace
