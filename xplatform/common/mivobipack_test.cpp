/*
 * Checks CBIPack against byte strings written out by hand. Packing tests fill one packer and
 * compare all of its output through Packed, so one wrong byte anywhere shows up. Reading tests
 * feed literal messages and use Remaining to see whether a read, a peek or a failure moved the
 * position. Refusals are checked for leaving the packed length or the position as it was. Rows for
 * host byte order expect a little-endian host.
 */
#include "xplatform/common/mivobipack.h"

#include <stdlib.h>
#include <string.h>

#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivostream.h"

namespace {

// An empty output is skipped because CopyPacked fails without output; the result is then an empty
// string. A packer with output must be in packing mode, or the expectation inside fails.
std::string Packed(CBIPack& pack) {
  std::string out(pack.GetPackedLength(), '\0');
  int n = 0;
  if (!out.empty()) {
    EXPECT_TRUE(pack.CopyPacked(&out[0], &n));
  }
  return out;
}

// A literal with its embedded 0 bytes.
template <size_t N>
std::string S(const char (&literal)[N]) {
  // N counts the literal's closing 0 byte, so "\x12\x34" has N = 3 and gives 2 bytes. Passing the
  // count keeps the constructor from stopping at an embedded 0.
  return std::string(literal, N - 1);
}

tag_bi_block Block(const std::string& bytes) {
  tag_bi_block b;
  b.bi_block_assign(bytes.data(), static_cast<u32>(bytes.size()));
  return b;
}

TEST(BiPackMode, FirstOperationDecides) {
  CBIPack packer;
  ASSERT_TRUE(packer.PutU8(1));
  EXPECT_EQ(CBIPack::kModePacking, packer.GetMode());
  u8 v;
  EXPECT_FALSE(packer.GetU8(&v, true));
  // Replacing the input counts as an unpacking operation, so a packer that has already packed
  // refuses it.
  EXPECT_FALSE(packer.SetInput("ab", 2, false));
  EXPECT_FALSE(packer.SetMode(CBIPack::kModeUnpacking));
  EXPECT_TRUE(packer.SetMode(CBIPack::kModePacking));

  CBIPack reader;
  ASSERT_TRUE(reader.SetInput("ab", 2, false));
  EXPECT_FALSE(reader.PutU8(1));
  EXPECT_EQ(0u, reader.GetPackedLength());
  tag_bi_block b;
  EXPECT_FALSE(reader.CopyPacked(b));
  EXPECT_TRUE(reader.GetU8(&v, true));
  EXPECT_EQ('a', v);

  // Reset clears the mode along with the input, which is why the same object can pack afterwards.
  reader.Reset();
  EXPECT_EQ(CBIPack::kModeNone, reader.GetMode());
  EXPECT_TRUE(reader.PutU8(1));
}

TEST(BiPackPut, ByteOrders) {
  const struct {
    bool net;
    std::string u16, u32, u64;
  } cases[] = {
      {true, S("\x12\x34"), S("\x12\x34\x56\x78"), S("\x01\x02\x03\x04\x05\x06\x07\x08")},
      {false, S("\x34\x12"), S("\x78\x56\x34\x12"), S("\x08\x07\x06\x05\x04\x03\x02\x01")},
  };
  // Each row packs 2 + 4 + 8 = 14 bytes, compares them, then reads them back in the same byte
  // order.
  for (const auto& c : cases) {
    CBIPack pack;
    ASSERT_TRUE(pack.PutU16(0x1234, c.net));
    ASSERT_TRUE(pack.PutU32(0x12345678, c.net));
    ASSERT_TRUE(pack.PutU64(0x0102030405060708ull, c.net));
    EXPECT_EQ(c.u16 + c.u32 + c.u64, Packed(pack)) << c.net;

    CBIPack read;
    const std::string bytes = Packed(pack);
    ASSERT_TRUE(read.SetInput(bytes.data(), static_cast<u32>(bytes.size()), false));
    u16 v16 = 0;
    u32 v32 = 0;
    u64 v64 = 0;
    EXPECT_TRUE(read.GetU16(&v16, c.net, true));
    EXPECT_TRUE(read.GetU32(&v32, c.net));
    // Exactly 8 bytes are left here, so the advancing read below succeeds only if this peek did
    // not move.
    EXPECT_TRUE(read.GetU64(&v64, c.net, false));
    EXPECT_TRUE(read.GetU64(&v64, c.net, true));
    EXPECT_EQ(0x1234, v16);
    EXPECT_EQ(0x12345678u, v32);
    EXPECT_EQ(0x0102030405060708ull, v64);
    EXPECT_EQ(0u, read.Remaining());
  }
}

// Step 512: 600 bytes round up to 1024, and 600 more need 1200, which doubling to 2048 covers.
// Step 100: 10 + 95 = 105 doubles 100 to 200, while 10 + 300 = 310 is beyond the double and rounds
// up to 400. A second put of 0 bytes leaves the capacity alone.
TEST(BiPackPut, GrowthRoundsLargeJumpsAndDoublesSmallOnes) {
  const struct {
    u32 step;
    u32 first, second;
    u32 capacity_after_first, capacity_after_second;
  } cases[] = {
      {512, 10, 0, 512, 512},    {512, 600, 0, 1024, 1024},
      {512, 600, 600, 1024, 2048}, {512, 10, 600, 512, 1024},
      {100, 10, 95, 100, 200},   {100, 10, 300, 100, 400},
  };
  const std::string bytes(2048, 'x');
  for (const auto& c : cases) {
    CBIPack pack;
    pack.SetGrowStep(c.step);
    ASSERT_TRUE(pack.PutRaw(bytes.data(), c.first));
    EXPECT_EQ(c.capacity_after_first, pack.GetPackedCapacity()) << c.first;
    ASSERT_TRUE(pack.PutRaw(bytes.data(), c.second));
    EXPECT_EQ(c.capacity_after_second, pack.GetPackedCapacity()) << c.second;
    EXPECT_EQ(bytes.substr(0, c.first + c.second), Packed(pack));
  }
  CBIPack pack;
  EXPECT_EQ(1u, pack.SetGrowStep(0));
  EXPECT_TRUE(pack.PutRaw("z", 0));
  EXPECT_FALSE(pack.PutRaw(nullptr, 1));
  // One more than the largest size accepted. It has to be refused on the count alone, since the
  // source holds only two bytes.
  EXPECT_FALSE(pack.PutRaw("z", 0x40000000));
  EXPECT_EQ(0u, pack.GetPackedLength());
}

// All prefixed and plain forms go into one packer, so a wrong length or byte order also shifts
// everything after it.
TEST(BiPackPut, LengthPrefixes) {
  CBIPack pack;
  ASSERT_TRUE(pack.PutStringLen8("ab"));
  ASSERT_TRUE(pack.PutStringLen16("cd", true));
  ASSERT_TRUE(pack.PutStringLen16("e", false));
  ASSERT_TRUE(pack.PutStringLen32("f", true));
  ASSERT_TRUE(pack.PutStringTerm("gh", ';'));
  ASSERT_TRUE(pack.PutString("i"));
  ASSERT_TRUE(pack.PutLenPrefixed(Block("jk"), 7));  // nothing
  ASSERT_TRUE(pack.PutLenPrefixed(Block("l"), CBIPack::kLen16));
  ASSERT_TRUE(pack.PutU8Then(0x55, Block("m"), CBIPack::kLen8));
  ASSERT_TRUE(pack.PutU16Then(0x0102, Block("n"), CBIPack::kLen32));
  // An empty block still gets its prefix: four value bytes, then a single 0 length byte.
  ASSERT_TRUE(pack.PutU32Then(0x01020304, Block(""), CBIPack::kLen8));
  ASSERT_TRUE(pack.PutBytesLen8(Block("o")));
  ASSERT_TRUE(pack.PutBytesLen16(Block("p")));
  ASSERT_TRUE(pack.PutBytesLen32(Block("q")));
  ASSERT_TRUE(pack.PutBytes(tag_bi_str("r")));
  ASSERT_TRUE(pack.PutBytes(tag_bi_buf("s", 1)));
  ASSERT_TRUE(pack.PutBytes(Block("t")));
  ASSERT_TRUE(pack.PutWideLen16(tag_bi_stru16(u"u", -1), true));
  // Literals are split after an escape because a hex escape swallows the hex digits that follow:
  // "\x02ab" would be one escape, not the byte 2 and two letters. The last entry is one UTF-16
  // unit, so its count is 2 bytes, not 1.
  const std::string expected =
      S("\x02" "ab" "\x00\x02" "cd" "\x01\x00" "e" "\x00\x00\x00\x01" "f" "gh;" "i") +
      S("\x00\x01" "l" "\x55\x01" "m" "\x01\x02\x00\x00\x00\x01" "n") +
      S("\x01\x02\x03\x04\x00") +
      S("\x01" "o" "\x00\x01" "p" "\x00\x00\x00\x01" "q" "rst") + S("\x00\x02" "u\x00");
  EXPECT_EQ(expected, Packed(pack));
}

// The byte 0xEE packed first must be the only output after all the refusals, which shows that
// neither a prefix nor a leading value is left behind. For wide text the limit applies to bytes:
// 32768 units make 65536, one too many.
TEST(BiPackPut, LengthThatDoesNotFitIsRefused) {
  CBIPack pack;
  ASSERT_TRUE(pack.PutU8(0xEE));
  const std::string b300(300, 'a');
  const std::string b65536(65536, 'b');
  EXPECT_FALSE(pack.PutStringLen8(b300.c_str()));
  EXPECT_FALSE(pack.PutBytesLen8(Block(b300)));
  EXPECT_FALSE(pack.PutLenPrefixed(Block(b300), CBIPack::kLen8));
  EXPECT_FALSE(pack.PutU16Then(1, Block(b300), CBIPack::kLen8));
  EXPECT_FALSE(pack.PutStringLen16(b65536.c_str(), true));
  EXPECT_FALSE(pack.PutBytesLen16(Block(b65536)));
  EXPECT_FALSE(pack.PutWideLen16(tag_bi_stru16(std::u16string(32768, u'w').c_str(), -1), true));
  EXPECT_EQ(std::string("\xEE"), Packed(pack));
  // The largest that fits.
  EXPECT_TRUE(pack.PutStringLen8(b300.substr(45).c_str()));
  // 300 - 45 = 255 characters fit a 1-byte length: 1 byte from before + 1 length byte + 255 = 257.
  EXPECT_EQ(257u, pack.GetPackedLength());
}

TEST(BiPackOutput, PatchDetachAndCopy) {
  CBIPack pack;
  ASSERT_TRUE(pack.PutU32(0, true));
  // Offset 2 covers bytes 2 and 3, the last two of the four packed. Offset 3 would also need byte
  // 4, so it is refused.
  EXPECT_TRUE(pack.PatchU16(0xABCD, 2, true));
  EXPECT_FALSE(pack.PatchU16(0xABCD, 3, true));
  EXPECT_TRUE(pack.PatchU16(0xABCD, 0, false));
  EXPECT_EQ(std::string("\xCD\xAB\xAB\xCD"), Packed(pack));

  tag_bi_block copy;
  ASSERT_TRUE(pack.CopyPacked(copy));
  EXPECT_EQ(4u, copy.bi_block_length());

  tag_bi_block b;
  // The block starts with content of its own to show that detaching replaces it.
  ASSERT_TRUE(b.bi_block_assign("old", 3));
  ASSERT_TRUE(pack.DetachPacked(b));
  EXPECT_EQ(4u, b.bi_block_length());
  EXPECT_EQ(0, memcmp(b.bi_block_data(), "\xCD\xAB\xAB\xCD", 4));
  EXPECT_EQ(0u, pack.GetPackedLength());
  EXPECT_EQ(CBIPack::kModePacking, pack.GetMode());
  EXPECT_FALSE(pack.DetachPacked(b));  // nothing left
  // Starts at a nonzero value so that the 0 written by the failing copy can be seen.
  int n = 7;
  char sink[4];
  EXPECT_FALSE(pack.CopyPacked(sink, &n));
  EXPECT_EQ(0, n);

  // A fresh buffer for the next put.
  ASSERT_TRUE(pack.PutU8(9));
  tag_bi_buf t("x", 1);
  ASSERT_TRUE(pack.DetachPacked(t));
  EXPECT_EQ(1u, t.size());
  EXPECT_EQ(9, t.data()[0]);
  EXPECT_FALSE(pack.PatchU16(1, 0, true));
}

// Each peek starts from a text that already holds "old", so the result shows that the content is
// replaced and not extended, and that a second peek sees the same bytes.
TEST(BiPackGet, StringLen16PeeksAndReads) {
  CBIPack pack;
  ASSERT_TRUE(pack.SetInput("\x00\x02" "AB", 4, false));
  for (int i = 0; i < 2; ++i) {
    tag_bi_str s("old");
    ASSERT_TRUE(pack.GetStringLen16(s, false));
    EXPECT_STREQ("AB", s.c_str());
    EXPECT_EQ(4u, pack.Remaining());
  }
  tag_bi_str s;
  ASSERT_TRUE(pack.GetStringLen16(s, true));
  EXPECT_STREQ("AB", s.c_str());
  EXPECT_EQ(0u, pack.Remaining());
  EXPECT_FALSE(pack.GetStringLen16(s, true));
  EXPECT_EQ(nullptr, s.c_str());  // emptied first
}

TEST(BiPackGet, ShortPayloadsFailInPlace) {
  CBIPack pack;
  // The length says 5 but only 2 bytes follow. The input is attached so that GetWideLen16 fails
  // for the short payload and not because the input is a copy.
  ASSERT_TRUE(pack.SetInput("\x00\x05" "AB", 4, true));
  tag_bi_str s;
  tag_bi_buf t;
  tag_bi_stru16 w;
  EXPECT_FALSE(pack.GetStringLen16(s, true));
  EXPECT_FALSE(pack.GetBytesLen16(t, true));
  EXPECT_FALSE(pack.GetWideLen16(w, true));
  EXPECT_EQ(4u, pack.Remaining());
  // The prefixed reads consume the length even when the payload is short.
  tag_bi_block b;
  EXPECT_FALSE(pack.GetLenPrefixed(b, CBIPack::kLen16, true));
  EXPECT_EQ(2u, pack.Remaining());
  EXPECT_TRUE(b.bi_block_is_empty());

  // A 4 GiB length is refused before anything is allocated.
  CBIPack huge;
  ASSERT_TRUE(huge.SetInput("\xFF\xFF\xFF\xFF" "abc", 7, false));
  EXPECT_FALSE(huge.GetLenPrefixed(b, CBIPack::kLen32, true));
  EXPECT_EQ(3u, huge.Remaining());
}

TEST(BiPackGet, AttachedOnlyReads) {
  // Two length bytes, three bytes of UTF-8 for one character, then three letters: 8 bytes without
  // the literal's own terminator.
  const char bytes[] = "\x00\x03" "\xE4\xB8\xAD" "xyz";
  CBIPack copied;
  ASSERT_TRUE(copied.SetInput(bytes, 8, false));
  const void* ref = nullptr;
  EXPECT_FALSE(copied.GetRef(&ref, 1, true));
  tag_bi_stru16 w;
  EXPECT_FALSE(copied.GetWideLen16(w, true));
  mivo::strutf16 text;
  EXPECT_FALSE(copied.GetText(text, 1, true, true));
  char raw[2];
  EXPECT_FALSE(copied.GetRawAttached(raw, 2, false, true));
  EXPECT_EQ(8u, copied.Remaining());

  CBIPack attached;
  ASSERT_TRUE(attached.SetInput(bytes, 8, true));
  ASSERT_TRUE(attached.GetWideLen16(w, true));
  EXPECT_EQ(1u, w.length());
  EXPECT_EQ(u'\u4E2D', w.c_str()[0]);
  ASSERT_TRUE(attached.GetRef(&ref, 1, false));
  // The reference points into the caller's array, past 2 length bytes and 3 payload bytes. As a
  // peek it leaves "xyz" for the reads below.
  EXPECT_EQ(bytes + 5, ref);
  ASSERT_TRUE(attached.GetText(text, 2, true, true));
  EXPECT_EQ(2u, text.length());
  ASSERT_TRUE(attached.GetText(text, 0, false, true));
  EXPECT_EQ(0u, text.length());
  EXPECT_TRUE(attached.GetRawAttached(raw, 1, true, true));
  EXPECT_EQ('z', raw[0]);

  char whole[8];
  int n = 0;
  // The position is at the end by now, yet the copy covers the input from its first byte.
  EXPECT_TRUE(attached.CopyInput(whole, &n));
  EXPECT_EQ(8, n);
  EXPECT_EQ(0, memcmp(whole, bytes, 8));
}

TEST(BiPackGet, PrefixedReadsAndThenForms) {
  const std::string bytes = S("\x07" "\x02" "hi" "\x00\x01" "\x00\x00\x00\x01" "k") +
                            S("\x00\x00\x00\x09" "\x00\x02" "ok");
  CBIPack pack;
  // Attached because the GetU16RefThen call below needs it; bytes therefore has to outlive the
  // reads.
  ASSERT_TRUE(pack.SetInput(bytes.data(), static_cast<u32>(bytes.size()), true));
  u8 v8 = 0;
  tag_bi_block b;
  ASSERT_TRUE(pack.GetU8Then(&v8, b, CBIPack::kLen8, true));
  EXPECT_EQ(7, v8);
  EXPECT_EQ(2u, b.bi_block_length());
  u16 v16 = 0;
  const void* p = nullptr;
  u32 n = 0;
  ASSERT_TRUE(pack.GetU16RefThen(&v16, &p, &n, CBIPack::kLen32, true));
  EXPECT_EQ(1, v16);
  EXPECT_EQ(1u, n);
  EXPECT_EQ('k', *static_cast<const char*>(p));
  u32 v32 = 0;
  ASSERT_TRUE(pack.GetU32Then(&v32, b, CBIPack::kLen16, true));
  EXPECT_EQ(9u, v32);
  EXPECT_EQ(0, memcmp(b.bi_block_data(), "ok", 2));
  EXPECT_EQ(0u, pack.Remaining());
  // Another length kind reads a length of 0.
  EXPECT_TRUE(pack.GetLenPrefixed(b, 9, true));
  EXPECT_TRUE(b.bi_block_is_empty());
}

TEST(BiPackGet, SkipsFindAndRemaining) {
  CBIPack pack;
  EXPECT_EQ(0u, pack.Remaining());
  EXPECT_EQ(-1, pack.FindByte('a'));
  ASSERT_TRUE(pack.SetInput("abcde", 5, false));
  EXPECT_EQ(5, pack.FindByte('z'));
  EXPECT_EQ(2, pack.FindByte('c'));
  EXPECT_TRUE(pack.SkipU8());
  EXPECT_TRUE(pack.SkipU16());
  // 1 + 2 bytes are gone and 2 remain, too few for 4; the failed skip leaves them readable, as the
  // checks below show.
  EXPECT_FALSE(pack.SkipU32());
  EXPECT_FALSE(pack.Skip(-1));
  EXPECT_TRUE(pack.CanRead(2));
  EXPECT_FALSE(pack.CanRead(3));
  // The distance counts from the position, not from the start of the input: 'd' is the next byte,
  // so 0.
  EXPECT_EQ(0, pack.FindByte('d'));
  EXPECT_TRUE(pack.Skip(2));
  EXPECT_EQ(-1, pack.FindByte('a'));
  u8 v;
  EXPECT_FALSE(pack.GetU8(&v, false));
  char raw[1];
  // Reading 0 bytes succeeds even at the end of the input.
  EXPECT_TRUE(pack.GetRaw(raw, 0, true));
  EXPECT_FALSE(pack.GetRaw(raw, -1, true));
}

}  // namespace
