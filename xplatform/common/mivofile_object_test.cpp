/*
 * Exercises the stream object and its folder counterpart against real files in the fixture's
 * directory. The cases follow a stream through its life: refused and successful opens, handing it
 * out and back, positioned reads and writes, resizing, and replacement by another stream. Sizes
 * and positions are checked together, because measuring or resizing moves the stream's position
 * for a moment and must put it back. One case needs no directory, as it only calls methods on a
 * closed object.
 */
#include <errno.h>
#include <stdio.h>

#include <string>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace {

using mivo::io::CFile;
using mivo::io::CFolder;
using mivo::testing::FileTest;

std::u16string Utf16(const mivo::strutf16& text) {
  return std::u16string(text.c_str(), text.length());
}

TEST_F(FileTest, CFileOpenChecks) {
  std::string path = Path("тест.txt");
  WriteFile(path, "abc");
  CFile file;
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(static_cast<const char*>(nullptr), "rb"));
  EXPECT_FALSE(file.Open(path.c_str(), nullptr));
  EXPECT_FALSE(file.Open(Path("missing").c_str(), "rb"));
  EXPECT_FALSE(file.IsOpen());

  ASSERT_TRUE(file.Open(path.c_str(), "rb"));
  // The round trip yields the raw pointer for the later comparison. Detach has already emptied the
  // object, so Attach closes nothing.
  FILE* held = file.Detach();
  file.Attach(held);
  // A second Open keeps the stream already held.
  EXPECT_FALSE(file.Open(Path("other").c_str(), "wb"));
  EXPECT_FALSE(file.Open(u"other", "wb"));
  // Mode "wb" would have created the file, so its absence shows that the refusal came before any
  // open.
  EXPECT_FALSE(mivofile_exists(Path("other").c_str()));
  FILE* still = file.Detach();
  EXPECT_EQ(still, held);
  EXPECT_FALSE(file.IsOpen());
  fclose(still);
}

TEST_F(FileTest, CFileKeepsPathWithForwardSlashes) {
  ASSERT_EQ(mkdir(Path("文件").c_str(), 0700), 0);
  std::string spelled = dir_ + "\\文件\\тест.txt";
  CFile file;
  ASSERT_TRUE(file.Open(spelled.c_str(), "wb"));
  std::u16string expected;
  // Widening byte by byte is right only while dir_ is plain ASCII.
  for (char c : dir_) expected += char16_t(c);
  expected += u"/文件/тест.txt";
  EXPECT_EQ(Utf16(file.GetPath()), expected);
  file.Close();
  EXPECT_FALSE(file.IsOpen());

  CFile wide;
  ASSERT_TRUE(wide.Open(expected.c_str(), "rb"));
  EXPECT_EQ(Utf16(wide.GetPath()), expected);
  CFile wide_null;
  EXPECT_FALSE(wide_null.Open(static_cast<const char16_t*>(nullptr), "rb"));
}

TEST(MivoFileObjectTest, ClosedFileAnswersWithFailure) {
  CFile file;
  char buffer[4];
  EXPECT_FALSE(file.Seek(0, SEEK_SET));
  EXPECT_EQ(file.Tell(), -1);
  EXPECT_EQ(file.GetSize(), -1);
  EXPECT_FALSE(file.SetSize(0));
  EXPECT_EQ(file.Read(buffer, sizeof buffer), -1);
  EXPECT_EQ(file.Write(buffer, sizeof buffer), -1);
  EXPECT_FALSE(file.Flush());
  // Detach makes no open check; on a closed object it simply hands back null.
  EXPECT_EQ(file.Detach(), nullptr);
}

TEST_F(FileTest, CFileReadWriteSeek) {
  CFile file;
  ASSERT_TRUE(file.Open(Path("data").c_str(), "w+b"));
  const std::string text = "0123456789";
  EXPECT_EQ(file.Write(text.data(), int64(text.size())), int64(text.size()));
  EXPECT_EQ(file.Tell(), 10);
  EXPECT_EQ(file.GetSize(), 10);
  EXPECT_EQ(file.Tell(), 10);  // GetSize keeps the position

  // Four back from the end of 10 bytes is position 6, which leaves "6789". The seek is also what C
  // requires between writing and reading on one stream.
  ASSERT_TRUE(file.Seek(-4, SEEK_END));
  char buffer[16] = {};
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 4);  // short at end of file
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_EQ(file.Read(buffer, sizeof buffer), 0);
  ASSERT_TRUE(file.Seek(2, SEEK_SET));
  // Position 2 plus 3 gives 5, so the next two bytes are "56".
  ASSERT_TRUE(file.Seek(3, SEEK_CUR));
  EXPECT_EQ(file.Read(buffer, 2), 2);
  EXPECT_EQ(std::string(buffer, 2), "56");
  EXPECT_FALSE(file.Seek(-1, SEEK_SET));
  EXPECT_EQ(file.Read(buffer, 0), 0);
  EXPECT_TRUE(file.Flush());
}

TEST_F(FileTest, CFileSetSize) {
  std::string path = Path("тест.bin");
  CFile file;
  ASSERT_TRUE(file.Open(path.c_str(), "w+b"));
  ASSERT_EQ(file.Write("abcdefgh", 8), 8);  // still in the stream's buffer
  // Position 6 lies inside the 8 bytes but beyond the later size of 3, so both situations are
  // covered.
  ASSERT_TRUE(file.Seek(6, SEEK_SET));

  EXPECT_TRUE(file.SetSize(8));  // unchanged size
  EXPECT_EQ(file.Tell(), 6);

  EXPECT_TRUE(file.SetSize(3));
  EXPECT_EQ(file.GetSize(), 3);
  EXPECT_EQ(file.Tell(), 6);  // the position survives

  EXPECT_TRUE(file.SetSize(5000));
  EXPECT_EQ(file.GetSize(), 5000);
  ASSERT_TRUE(file.Seek(0, SEEK_SET));
  // Filled with 'x' so that the zeros compared below can only have come from the file.
  std::string content(5000, 'x');
  EXPECT_EQ(file.Read(&content[0], 5000), 5000);
  EXPECT_EQ(content, std::string("abc") + std::string(4997, '\0'));
  file.Close();
  EXPECT_EQ(mivofile_getsize(path.c_str()), 5000);

  // Buffered writes must not reappear after a truncation.
  ASSERT_TRUE(file.Open(path.c_str(), "wb"));
  ASSERT_EQ(file.Write("0123456789", 10), 10);
  // The position goes back to 10, past the new end, and closing there must not lengthen the file.
  EXPECT_TRUE(file.SetSize(4));
  file.Close();
  EXPECT_EQ(ReadFile(path), "0123");

  // A stream opened for reading only cannot change the file.
  ASSERT_TRUE(file.Open(path.c_str(), "rb"));
  // The size has to differ from the current 4, because an unchanged size answers true without
  // touching the file.
  EXPECT_FALSE(file.SetSize(100));
  EXPECT_EQ(file.GetSize(), 4);
}

TEST_F(FileTest, CFilePositionsBeyond4GiB) {
  // 5368709120 bytes, more than 32 bits can hold. The file is extended without writing data, so it
  // needs little disk space where sparse files are supported.
  const int64 size = int64(5) << 30;
  CFile file;
  ASSERT_TRUE(file.Open(Path("sparse").c_str(), "w+b"));
  ASSERT_TRUE(file.SetSize(u64(size)));
  EXPECT_EQ(file.GetSize(), size);
  ASSERT_TRUE(file.Seek(size - 2, SEEK_SET));
  EXPECT_EQ(file.Tell(), size - 2);
  EXPECT_EQ(file.Write("z", 1), 1);
  // The byte was written at size - 2, which is two back from the end; the last byte stays zero.
  ASSERT_TRUE(file.Seek(-2, SEEK_END));
  char byte = 0;
  EXPECT_EQ(file.Read(&byte, 1), 1);
  EXPECT_EQ(byte, 'z');
  EXPECT_EQ(file.GetSize(), size);
}

TEST_F(FileTest, CFileAttachClosesTheHeldStream) {
  WriteFile(Path("a"), "a");
  WriteFile(Path("b"), "bb");
  CFile file;
  ASSERT_TRUE(file.Open(Path("a").c_str(), "rb"));
  file.Attach(fopen(Path("b").c_str(), "rb"));
  EXPECT_TRUE(file.IsOpen());
  // The two files differ in length, so 2 proves that the new stream is the one measured.
  EXPECT_EQ(file.GetSize(), 2);
  EXPECT_EQ(file.GetPath().length(), 0u);  // the path was the old stream's
}

TEST_F(FileTest, CFolderOpensDirectories) {
  ASSERT_EQ(mkdir(Path("文件").c_str(), 0700), 0);
  CFolder folder;
  EXPECT_FALSE(folder.Open(nullptr, "r"));
  EXPECT_FALSE(folder.Open(Path("missing").c_str(), "r"));
  ASSERT_TRUE(folder.Open((dir_ + "\\文件").c_str(), "r"));
  std::u16string expected;
  for (char c : dir_) expected += char16_t(c);
  expected += u"/文件";
  EXPECT_EQ(Utf16(folder.GetPath()), expected);
  // The directory exists, so this open fails only because the object already holds one.
  EXPECT_FALSE(folder.Open(Path("文件").c_str(), "r"));
}

}  // namespace
