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

}  // namespace
}  // namespace MIVO
