/*
 * Checks the resume record at three levels: built from a reply, parsed from text, and kept in a
 * file. The first two tests run tables of cases through the pure functions. The third writes,
 * replaces, reads and removes one record, and its steps depend on the file the earlier ones left.
 */
#include "docs/download/mivo_resume_record.h"

#include <gtest/gtest.h>

#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivofile_testdir.h"

namespace MIVO {
namespace {

// The record of the reply that began a file: its validator and the length
// a 206 states in Content-Range or a whole reply in Content-Length.
TEST(ResumeRecordTest, KeepsTheValidatorAndLengthOfTheReplyThatBeganTheFile) {
  const std::string tag = "ETag: \"v1\"\r\n";
  const struct {
    u32 status;
    std::string headers;
    bool hasTotal;
    u64 total;
  } cases[] = {
      {200, "Content-Length: 1850\r\n" + tag, true, 1850},
      {206, "Content-Range: bytes 0-99/1850\r\nContent-Length: 100\r\n" + tag,
       true, 1850},
      {200, "Transfer-Encoding: chunked\r\n" + tag, false, 0},
  };
  // The status line says 200 in every row, so only the status argument selects the header. The 206
  // row would give 100 instead of 1850 if Content-Length were used.
  for (const auto& c : cases) {
    const ResumeRecord record =
        ResumeRecordOfReply(c.status, "HTTP/1.1 200 OK\r\n" + c.headers + "\r\n");
    EXPECT_EQ(record.validator, "\"v1\"") << c.headers;
    EXPECT_EQ(record.hasTotal, c.hasTotal) << c.headers;
    EXPECT_EQ(record.total, c.total) << c.headers;
  }
}

// A stored record reads back only in the form it was written in.
TEST(ResumeRecordTest, ReadsOnlyWhatItWrites) {
  const struct {
    const char* text;
    bool parsed;
  } cases[] = {
      {"1850\n\"v1\"\n", true},
      {"-\n\n", true},
      {"01850\n\"v1\"\n", false},
      {"1850\n\"v1\"", false},
      {"1850\n\"v1\"\nmore\n", false},
      {"18446744073709551616\n\n", false},
      {"1850\nW/\"v1\"\n", true},
      {"1850\n v1\n", false},
  };
  // 18446744073709551616 has 20 digits and so passes the length check, but it is one past the
  // 64-bit range. A weak validator and an empty one are both accepted.
  for (const auto& c : cases) {
    ResumeRecord record;
    EXPECT_EQ(ParseResumeRecord(c.text, &record), c.parsed) << c.text;
    if (c.parsed) {
      EXPECT_EQ(ResumeRecordText(record), c.text);
    }
  }
}

class ResumeRecordFileTest : public mivo::testing::FileTest {};

TEST_F(ResumeRecordFileTest, ReplacesTheRecordWholeAndRemovesIt) {
  const std::string path = Path("p_tmp_resume");
  ResumeRecord record;
  EXPECT_FALSE(ReadResumeRecord(path, &record));
  ResumeRecord first;
  first.validator = "\"v1\"";
  first.hasTotal = true;
  first.total = 1850;
  ASSERT_TRUE(WriteResumeRecord(path, first));
  // This record has no total, so a length left over from the first one would show in the checks
  // below.
  ResumeRecord second;
  second.validator = "Tue, 15 Nov 1994 12:45:26 GMT";
  ASSERT_TRUE(WriteResumeRecord(path, second));
  ASSERT_TRUE(ReadResumeRecord(path, &record));
  EXPECT_EQ(record.validator, second.validator);
  EXPECT_FALSE(record.hasTotal);
  EXPECT_FALSE(mivofile_exists((path + "_new").c_str()));
  EXPECT_TRUE(RemoveResumeRecord(path));
  EXPECT_FALSE(mivofile_exists(path.c_str()));
  // Removing a record that is already gone counts as success.
  EXPECT_TRUE(RemoveResumeRecord(path));
}

}  // namespace
}  // namespace MIVO
