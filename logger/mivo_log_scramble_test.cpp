/*
 * Checks the byte scrambling from four sides: the key's shape, undoing itself, the bytes that must
 * stay, and the key position within a unit. Expected values are worked out from LogScrambleKey()
 * as the tests run, so no key letter is written down here. The last test compares the block-wise
 * ScrambleLogBytes with ScrambleOneByOne, a plain second version of the rule.
 */
#include "logger/mivo_log_scramble.h"

#include <string.h>

#include "gtest/gtest.h"

namespace MIVO {
namespace LOGGER {
namespace {

std::string AllBytes() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

TEST(ScrambleLogLineTest, KeyIsThreeLetters) {
  ASSERT_EQ(kLogScrambleKeyLength, strlen(LogScrambleKey()));
  for (size_t i = 0; i < kLogScrambleKeyLength; ++i) {
    const char c = LogScrambleKey()[i];
    EXPECT_TRUE((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) << c;
  }
}

TEST(ScrambleLogLineTest, TwiceRestoresTheUnit) {
  for (const std::string& text :
       {std::string(), std::string("[2024-03-05 14:07:09,7][warn][x:1]hi\n"),
        AllBytes(), AllBytes() + AllBytes().substr(1),
        std::string("a\nb\n\nc\0d", 9)}) {
    const std::string scrambled = ScrambleLogLine(text);
    EXPECT_EQ(text, ScrambleLogLine(scrambled));
    // Text that is empty or made only of NULs and line feeds comes back unchanged, so a difference
    // is asked for only when another byte is present.
    if (text.find_first_not_of(std::string("\0\n", 2)) != std::string::npos) {
      EXPECT_NE(text, scrambled);
    }
  }
}

TEST(ScrambleLogLineTest, NeverMakesOrChangesZeroOrNewline) {
  // 256 leaves 1 when divided by 3, so each copy starts one key position later and every byte
  // value meets all three key letters: value 65 sits at 65, 321 and 577, key positions 2, 0 and 1.
  const std::string text = AllBytes() + AllBytes() + AllBytes();
  const std::string scrambled = ScrambleLogLine(text);
  ASSERT_EQ(text.size(), scrambled.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const bool special = text[i] == '\0' || text[i] == '\n';
    if (special) {
      EXPECT_EQ(text[i], scrambled[i]) << i;
    } else {
      EXPECT_NE('\0', scrambled[i]) << i;
      EXPECT_NE('\n', scrambled[i]) << i;
    }
  }
}

TEST(ScrambleLogLineTest, BytesThatWouldBecomeZeroOrNewlineStay) {
  for (size_t i = 0; i < kLogScrambleKeyLength; ++i) {
    const char key = LogScrambleKey()[i];
    // XOR with the key turns this byte into a line feed, so it must stay; for a key letter 'a' it
    // would be 'k' (0x61 ^ 0x0a = 0x6b). The i dots in front put the tested byte at key position
    // i.
    const char toNewline = static_cast<char>(key ^ '\n');
    std::string text(i, '.');
    text.push_back(key);
    text.push_back('.');
    std::string withNewlineByte(i, '.');
    withNewlineByte.push_back(toNewline);
    EXPECT_EQ(key, ScrambleLogLine(text)[i]);
    EXPECT_EQ(toNewline, ScrambleLogLine(withNewlineByte)[i]);
    EXPECT_EQ(static_cast<char>('.' ^ LogScrambleKey()[i]),
              ScrambleLogLine(std::string(i + 1, '.'))[i]);
  }
}

TEST(ScrambleLogLineTest, KeyPositionIsTheOffsetInTheUnit) {
  const std::string text = "same text\n";
  const std::string alone = ScrambleLogLine(text);
  const std::string afterPrefix = ScrambleLogLine("[x]" + text);
  // Three bytes in front bring the key round to the same letter.
  EXPECT_EQ(alone, afterPrefix.substr(3));
  const std::string afterOne = ScrambleLogLine("[" + text);
  EXPECT_NE(alone, afterOne.substr(1));

  std::string tail = text;
  ScrambleLogBytes(&tail[0], tail.size(), 1);
  EXPECT_EQ(afterOne.substr(1), tail);
}

// Byte by byte, as the format defines it.
std::string ScrambleOneByOne(std::string text, size_t keyOffset) {
  const char* key = LogScrambleKey();
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const char x = static_cast<char>(c ^ key[(keyOffset + i) % kLogScrambleKeyLength]);
    if (c != '\0' && c != '\n' && x != '\0' && x != '\n') text[i] = x;
  }
  return text;
}

// Every length around the block sizes of the fast path, every key offset,
// and bytes that include zero, newline and the key's own letters.
TEST(ScrambleLogLineTest, AgreesWithTheByteByByteRuleForEveryLengthAndOffset) {
  const std::string all = AllBytes();
  std::string source;
  for (int i = 0; i < 700; ++i) {
    source.push_back(all[(i * 37 + i / 5) % 256]);
    if (i % 11 == 0) source.push_back('\n');
    if (i % 13 == 0) source.push_back(LogScrambleKey()[i % kLogScrambleKeyLength]);
  }
  // A block is 48 bytes, so lengths up to 200 cover none to four blocks with every remainder. The
  // longest slice ends at 600 + 200 = 800, within the 818 bytes of source. Offsets 3 to 5 must act
  // like 0 to 2.
  for (size_t length = 0; length <= 200; ++length) {
    for (size_t offset = 0; offset < 2 * kLogScrambleKeyLength; ++offset) {
      const std::string text = source.substr(length * 3, length);
      std::string fast = text;
      ScrambleLogBytes(&fast[0], fast.size(), offset);
      ASSERT_EQ(ScrambleOneByOne(text, offset), fast)
          << "length " << length << " offset " << offset;
    }
  }
}

}  // namespace
}  // namespace LOGGER
}  // namespace MIVO
