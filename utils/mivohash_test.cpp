/*
 * Checks the SHA-1, HMAC-SHA-1 and MD5 helpers against known digests, and the file MD5 functions
 * against digests of known content. The file tests share a fixture that makes a fresh temporary
 * folder for each test, records what Write puts there and deletes it afterwards. Output buffers
 * are often filled with a marker byte first, so that a function that writes too little, or writes
 * when it should not, is noticed.
 */
#include "utils/mivohash.h"

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "testing/mivo_hex_testing.h"
#include "utils/mivohash_internal.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace UTILS {
namespace {

using mivo::testing::ToHex;

TEST(MivoSha1, Fips180Vectors) {
  struct Case {
    std::string data;
    const char* digest;
  } cases[] = {
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const Case& c : cases) {
    // One byte longer than the digest: Sha1Digest also stores a zero after its 20 bytes, so
    // callers must provide 21. The 0xFF fill makes that zero visible.
    u8 out[21];
    memset(out, 0xFF, sizeof(out));
    Sha1Digest(out, c.data.data(), u32(c.data.size()));
    EXPECT_EQ(ToHex(out, 20), c.digest);
    EXPECT_EQ(out[20], 0);
  }
}

TEST(MivoHmacSha1, Rfc2202Vectors) {
  struct Case {
    // Both are std::string so that lengths come from size(). The 80-byte keys exceed SHA-1's
    // 64-byte block, which makes HMAC hash the key before using it.
    std::string key, data;
    const char* mac;
  } cases[] = {
      {std::string(20, '\x0b'), "Hi There",
       "b617318655057264e28bc0b6fb378c8ef146be00"},
      {"Jefe", "what do ya want for nothing?",
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::string(20, '\xaa'), std::string(50, '\xdd'),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {"\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10\x11"
       "\x12\x13\x14\x15\x16\x17\x18\x19",
       std::string(50, '\xcd'), "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::string(20, '\x0c'), "Test With Truncation",
       "4c1a03424b55e07fe7f27be1d58bb9324a9a5a04"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key - Hash Key First",
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::string(80, '\xaa'),
       "Test Using Larger Than Block-Size Key and Larger Than One Block-Size "
       "Data",
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) {
    u8 out[20];
    HmacSha1(c.data.data(), int32_t(c.data.size()), out, c.key.data(),
             int32_t(c.key.size()));
    EXPECT_EQ(ToHex(out, 20), c.mac) << c.data;
  }
}

TEST(MivoMd5Utils, BufferAndIncrementalDigests) {
  u8 out[16];
  Md5Digest(out, "abc", 3);
  EXPECT_EQ(ToHex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
  Md5Context md5;
  // Two updates of 8 and 6 bytes must give the digest of the joined 14 bytes, "message digest".
  md5.Update("message ", 8);
  md5.Update("digest", 6);
  md5.Final(out);
  EXPECT_EQ(ToHex(out, 16), "f96b697d7cb7938d525a2f31aaf161d0");
}

class FileMd5Test : public testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the X characters in place; dir_ takes the
    // resulting name.
    char pattern[] = "/tmp/mivohash_test.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    // The files go first, since rmdir removes only an empty folder. A file made without Write
    // would keep the folder alive.
    for (const std::string& path : files_) unlink(path.c_str());
    rmdir(dir_.c_str());
  }
  std::string Write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    FILE* f = fopen(path.c_str(), "wb");
    EXPECT_NE(f, nullptr);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
    files_.push_back(path);
    return path;
  }

  std::string dir_;
  std::vector<std::string> files_;
};

TEST_F(FileMd5Test, SizesDigestsAndReadCounts) {
  // The expected counts follow from chunks of 4096 bytes: 12288 is exactly 3 chunks and needs no
  // further read, while 12289 needs a fourth for its last byte.
  struct Case {
    size_t size;
    int reads;
  } cases[] = {{0, 0}, {1, 1}, {4096, 1}, {4097, 2}, {12288, 3}, {12289, 4}};
  for (const Case& c : cases) {
    std::string content(c.size, '\0');
    for (size_t i = 0; i < c.size; ++i) content[i] = char(i * 7 + 3);
    std::string path = Write("f" + std::to_string(c.size), content);

    u8 expected[16];
    Md5Digest(expected, content.data(), u32(content.size()));
    u8 out[16];
    memset(out, 0xEE, sizeof(out));
    EXPECT_EQ(FileMd5A(path.c_str(), out), int64(c.size));
    EXPECT_EQ(ToHex(out, 16), ToHex(expected, 16)) << c.size;

    FILE* f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr);
    Md5Context md5;
    EXPECT_EQ(Md5FileChunks(f, c.size, &md5), c.reads) << c.size;
    fclose(f);
  }
}

TEST_F(FileMd5Test, EmptyFileGivesTheDigestOfNothing) {
  std::string path = Write("empty", "");
  u8 out[16];
  memset(out, 0xEE, sizeof(out));
  // An empty file returns 0, just as a failure does; only the written digest tells the two apart.
  EXPECT_EQ(FileMd5A(path.c_str(), out), 0);
  EXPECT_EQ(ToHex(out, 16), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST_F(FileMd5Test, WidePathWithNonAsciiName) {
  // The name is given as UTF-8 bytes, so the wide path below must lead back to these same bytes to
  // find the file.
  std::string path = Write("d\xC3\xA9j\xC3\xA0 vu.txt", "abc");
  mivo::strutf16 wide(path.c_str());
  u8 out[16];
  EXPECT_EQ(FileMd5(wide.c_str(), out), 3);
  EXPECT_EQ(ToHex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST_F(FileMd5Test, UnreadableTargetsLeaveTheDigestUntouched) {
  u8 out[16];
  memset(out, 0xEE, sizeof(out));
  EXPECT_EQ(FileMd5A((dir_ + "/missing").c_str(), out), 0);
  // On Linux fopen can open a folder for reading, so checking the handle for null would not catch
  // this case.
  EXPECT_EQ(FileMd5A(dir_.c_str(), out), 0);  // a folder
  EXPECT_EQ(FileMd5A(nullptr, out), 0);
  EXPECT_EQ(FileMd5(nullptr, out), 0);
  for (u8 b : out) EXPECT_EQ(b, 0xEE);
}

TEST_F(FileMd5Test, FileShorterThanItsSizeStopsReading) {
  std::string path = Write("short", std::string(100, 'x'));
  FILE* f = fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  Md5Context md5;
  // The claimed 100000 bytes would take 25 chunks; the loop must end at the first read that
  // returns nothing.
  EXPECT_EQ(Md5FileChunks(f, 100000, &md5), 2);  // the data, then end of file
  fclose(f);
}

}  // namespace
}  // namespace UTILS
}  // namespace MIVO
