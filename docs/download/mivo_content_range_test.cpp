#include "docs/download/mivo_content_range.h"

#include <gtest/gtest.h>

namespace MIVO {
namespace {

// The file length a Content-Range header states, from the final response
// of what may be several (redirects); "*" and malformed lengths state none.
TEST(AnnouncedTotalSize, ReadsTheLengthOfTheLastContentRange) {
  const struct {
    const char* headers;
    bool found;
    u64 total;
  } cases[] = {
      {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Range: bytes */2048\r\n\r\n",
       true, 2048},
      {"HTTP/1.1 206 Partial\r\ncontent-range: bytes 10-19/20\r\n\r\n", true, 20},
      {"HTTP/1.1 302 Found\r\nContent-Range: bytes */5\r\n\r\n"
       "HTTP/1.1 416 Range Not Satisfiable\r\nCONTENT-RANGE: bytes */7\r\n\r\n",
       true, 7},
      {"HTTP/1.1 416 Range Not Satisfiable\r\nContent-Length: 0\r\n\r\n", false, 0},
      {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 0-1/*\r\n\r\n", false, 0},
      {"HTTP/1.1 416 x\r\nContent-Range: bytes */12x\r\n\r\n", false, 0},
      {"HTTP/1.1 416 x\r\nContent-Range: bytes */99999999999999999999999\r\n", false,
       0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    u64 total = 0;
    EXPECT_EQ(AnnouncedTotalSize(c.headers, &total), c.found) << c.headers;
    if (c.found) {
      EXPECT_EQ(total, c.total) << c.headers;
    }
  }
}

// Where a 206's part begins and how long its file is: "bytes A-B/N" with
// A <= B < N, nothing else.
TEST(PartOfFile, ReadsTheStartAndLengthOfAPart) {
  const struct {
    const char* contentRange;
    bool found;
    u64 first, total;
  } cases[] = {
      {"bytes 1200-2043/2044", true, 1200, 2044},
      {"Bytes  0-0/1", true, 0, 1},
      {"bytes 1200-2043/*", false, 0, 0},
      {"bytes */2044", false, 0, 0},
      {"bytes 20-10/30", false, 0, 0},
      {"bytes 0-30/30", false, 0, 0},
      {"bytes 1-2/99999999999999999999", false, 0, 0},
      {"items 1-2/3", false, 0, 0},
  };
  for (const auto& c : cases) {
    const std::string headers =
        std::string("HTTP/1.1 206 Partial\r\nContent-Range: ") +
        c.contentRange + "\r\n\r\n";
    u64 first = 7, total = 7;
    EXPECT_EQ(PartOfFile(headers, &first, &total), c.found) << c.contentRange;
    if (c.found) {
      EXPECT_EQ(first, c.first) << c.contentRange;
      EXPECT_EQ(total, c.total) << c.contentRange;
    }
  }
}

// The validator a resume holds its parts against: the ETag, strong or
// weak, else the date; nothing that could not go out again as one header
// value. If-Range compares strongly, so it carries no weak ETag.
TEST(ResumeValidatorOf, PrefersTheETagToTheDateAndSendsOnlyStrongOnes) {
  const std::string date = "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT\r\n";
  const struct {
    std::string headers;
    const char* validator;
    const char* ifRange;
  } cases[] = {
      {"ETag: \"v2\"\r\n" + date, "\"v2\"", "\"v2\""},
      {"ETag: W/\"v2\"\r\n" + date, "W/\"v2\"", ""},
      {date, "Tue, 15 Nov 1994 12:45:26 GMT", "Tue, 15 Nov 1994 12:45:26 GMT"},
      {"ETag: v2\r\n", "", ""},
      {"ETag: \"v\"2\"\r\n", "", ""},
      {"ETag: W/v2\r\n" + date, "Tue, 15 Nov 1994 12:45:26 GMT",
       "Tue, 15 Nov 1994 12:45:26 GMT"},
      {"ETag: \"" + std::string(300, 'x') + "\"\r\n", "", ""},
      {"ETag: \"a\tb\"\r\n", "", ""},
      {"Content-Length: 5\r\n", "", ""},
  };
  for (const auto& c : cases) {
    const std::string validator =
        ResumeValidatorOf("HTTP/1.1 200 OK\r\n" + c.headers + "\r\n");
    EXPECT_EQ(validator, c.validator) << c.headers;
    EXPECT_EQ(IfRangeValueOf(validator), c.ifRange) << c.headers;
  }
}

// Whether a part is of the file whose validator was kept: a strong ETag
// only by the same strong one, a weak one by the same tag weak or strong,
// a date by the same date; a part without the header is of no known file.
TEST(ReplyCarriesValidator, ComparesStrongTagsStronglyAndWeakOnesWeakly) {
  const char kDate[] = "Tue, 15 Nov 1994 12:45:26 GMT";
  const struct {
    const char* kept;
    const char* header;
    bool carries;
  } cases[] = {
      {"\"v1\"", "ETag: \"v1\"", true},
      {"\"v1\"", "ETag: \"v2\"", false},
      {"\"v1\"", "ETag: W/\"v1\"", false},
      {"W/\"v1\"", "ETag: W/\"v1\"", true},
      {"W/\"v1\"", "ETag: \"v1\"", true},
      {"W/\"v1\"", "ETag: W/\"v2\"", false},
      {"W/\"v1\"", "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT", false},
      {kDate, "Last-Modified: Tue, 15 Nov 1994 12:45:26 GMT", true},
      {kDate, "Last-Modified: Wed, 16 Nov 1994 08:12:31 GMT", false},
      {kDate, "ETag: \"v1\"", false},
  };
  for (const auto& c : cases) {
    const std::string headers = std::string("HTTP/1.1 206 Partial\r\n") +
                                c.header + "\r\n\r\n";
    EXPECT_EQ(ReplyCarriesValidator(headers, c.kept), c.carries)
        << c.kept << " against " << c.header;
  }
}

}  // namespace
}  // namespace MIVO
