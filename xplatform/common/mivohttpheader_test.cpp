/*
 * Checks the response builder, the header getters, the request-head parser and the path function
 * against literal texts. Results are turned into std::string through Text or Parse so that gtest
 * can compare and print them. The getter tests share kHead, which mixes letter case and spacing on
 * purpose of coverage, and the multipart tests combine kMultipartHead and kPartHead, whose sizes
 * give the expected offsets and lengths. Table-driven tests name the failing row through a trace
 * or a message.
 */
#include "xplatform/common/mivohttpheader.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Copies up to the first zero character, which is enough for the texts used here.
std::string Text(const mivo::strutf8& s) { return std::string(s.c_str()); }

// ---------------------------------------------------------------------------
// Response header

TEST(HttpResponseHeader, PartialContentCarriesRangeAndRemainingLength) {
  const std::string head =
      Text(mivohttp_make_response_header(206, 1000, true, false, 100));
  EXPECT_EQ(0u, head.find("HTTP/1.1 206 OK \r\n"));
  EXPECT_NE(std::string::npos,
            head.find("\r\nContent-Range: bytes 100-999/1000\r\n"));
  EXPECT_NE(std::string::npos, head.find("\r\nContent-Length: 900\r\n"));
  // 26 is the length of the searched text, so a match at size minus 26 proves that the Connection
  // line and the blank line end the head.
  EXPECT_EQ(head.size() - 26, head.find("Connection: keep-alive\r\n\r\n"));
  EXPECT_EQ(std::string::npos, head.find("gzip"));
}

TEST(HttpResponseHeader, LinesInOrderWithExtraHeadersAndClose) {
  const std::string head = Text(mivohttp_make_response_header(
      404, mivo::strutf8("X-A: 1\r\nX-B: 2\r\n"), 12, false, true, 0));
  const size_t status = head.find("HTTP/1.1 404 Error \r\n");
  // The pattern starts with the CRLF of the line before, so it matches only at a line start. The
  // searches below do the same.
  const size_t server = head.find("\r\nServer: ");
  const size_t gzip = head.find("\r\nContent-Encoding: gzip\r\n");
  const size_t length = head.find("\r\nContent-Length: 12\r\n");
  const size_t extra = head.find("\r\nX-A: 1\r\nX-B: 2\r\nConnection: close");
  EXPECT_EQ(0u, status);
  EXPECT_LT(status, server);
  EXPECT_LT(server, gzip);
  EXPECT_LT(gzip, length);
  EXPECT_LT(length, extra);
  // npos is the largest size_t, so a missing extra block would still pass the EXPECT_LT above;
  // this check catches it.
  EXPECT_NE(std::string::npos, extra);
  EXPECT_NE(std::string::npos, head.find(" \r\n", server));  // blank before CRLF
  EXPECT_EQ(head.size() - 21, head.find("Connection: close\r\n\r\n"));
  EXPECT_EQ(std::string::npos, head.find("Content-Range"));
}

TEST(HttpResponseHeader, StatusTextAndLargeLengths) {
  EXPECT_EQ(0u, Text(mivohttp_make_response_header(200, 0, true, false, 0))
                    .find("HTTP/1.1 200 OK \r\n"));
  EXPECT_EQ(0u, Text(mivohttp_make_response_header(500, 0, true, false, 0))
                    .find("HTTP/1.1 500 Error \r\n"));
  // Both values need more than 32 bits and have zero low halves, so a truncation anywhere would
  // print 0 instead of 8589934592 or 4294967296.
  const std::string big = Text(mivohttp_make_response_header(
      206, 0x200000000ull, true, false, 0x100000000ull));
  EXPECT_NE(std::string::npos,
            big.find("bytes 4294967296-8589934591/8589934592\r\n"));
  EXPECT_NE(std::string::npos, big.find("Content-Length: 4294967296\r\n"));
}

// ---------------------------------------------------------------------------
// Header getters

const char kHead[] =
    "GET /a HTTP/1.1\r\n"
    "hOsT:  example.test \t\r\n"
    "Content-Length : 42\r\n"
    "RANGE: Bytes=500-\r\n"
    "Content-Disposition: attachment; FILENAME=\"report 1.pdf\"\r\n"
    "X-Bad: 12a\r\n"
    "\r\n";

TEST(HttpHeaderGet, NamesMatchCaseInsensitivelyWithOrWithoutBlank) {
  const mivo::strutf8 head(kHead);
  mivo::strutf8 value;
  ASSERT_TRUE(mivohttp_get_header(head, "Host", &value));
  EXPECT_EQ("example.test", Text(value));
  u32 number = 0;
  // The line is written "Content-Length : 42", so this lookup succeeds only through the second
  // pattern, the one with a blank before the colon.
  ASSERT_TRUE(mivohttp_get_header_u32(head, "content-length", &number));
  EXPECT_EQ(42u, number);
  // The header exists, but "12a" is not a whole number; the next line fails because the header
  // itself is absent.
  EXPECT_FALSE(mivohttp_get_header_u32(head, "X-Bad", &number));
  EXPECT_FALSE(mivohttp_get_header_u32(head, "X-Missing", &number));
  EXPECT_FALSE(mivohttp_get_header(head, "Missing", &value));
  EXPECT_FALSE(mivohttp_get_header(head, nullptr, &value));
}

TEST(HttpHeaderGet, FirstLineIsNotAHeaderAndALastLineEndsAtSemicolon) {
  mivo::strutf8 value;
  // Host stands on the first line with no newline before it, so it is not taken as a header.
  EXPECT_FALSE(mivohttp_get_header(mivo::strutf8("Host: a\r\n\r\n"), "Host",
                                   &value));
  // No newline follows the value, so it ends at the semicolon. The last check has neither and
  // therefore fails.
  ASSERT_TRUE(mivohttp_get_header(mivo::strutf8("GET /\r\nX: v1; v2"), "X",
                                  &value));
  EXPECT_EQ("v1", Text(value));
  EXPECT_FALSE(
      mivohttp_get_header(mivo::strutf8("GET /\r\nX: v1"), "X", &value));
}

TEST(HttpHeaderGet, RangeStart) {
  struct Case {
    const char* range;
    bool ok;
    u64 start;
  } cases[] = {
      {"bytes=500-", true, 500},
      {"bytes=500-999", true, 500},
      {"bytes= 7 -9", true, 7},
      {"bytes=-500", false, 0},
      {"bytes=500", false, 0},
      {"items=1-2", false, 0},
      {"bytes=x-2", false, 0},
  };
  // In "bytes= 7 -9" the text between "=" and "-" is " 7 ", so blanks around the number are
  // accepted. "bytes=500" fails for want of a dash, and "bytes=-500" because the parser gets the
  // dash too.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    mivo::strutf8 head("GET / HTTP/1.1\r\nRange: ");
    head.append(c.range);
    head.append("\r\n\r\n");
    u64 start = 0;
    EXPECT_EQ(c.ok, mivohttp_get_range_start(head, &start));
    // The start value is compared only on success; nothing is expected of it after a failure.
    if (c.ok) {
      EXPECT_EQ(c.start, start);
    }
  }
  u64 start = 0;
  // Here both the header name and the unit are in another letter case, "RANGE: Bytes=500-".
  ASSERT_TRUE(mivohttp_get_range_start(mivo::strutf8(kHead), &start));
  EXPECT_EQ(500u, start);
}

TEST(HttpHeaderGet, FileNameOfContentDisposition) {
  mivo::strutf8 name;
  ASSERT_TRUE(mivohttp_get_filename(mivo::strutf8(kHead), &name));
  EXPECT_EQ("report 1.pdf", Text(name));
  // Three ways to fail: no filename key, no opening quote, and no closing quote.
  for (const char* value :
       {"attachment; name=\"a\"", "attachment; filename=a.txt",
        "attachment; filename=\"open"}) {
    mivo::strutf8 head("GET /\r\nContent-Disposition: ");
    head.append(value);
    head.append("\r\n\r\n");
    EXPECT_FALSE(mivohttp_get_filename(head, &name)) << value;
  }
}

// ---------------------------------------------------------------------------
// Request head

struct HeadResult {
  bool ok;
  // Carries the caller's base in and the parser's value out.
  int part_base;
  int body_offset;
  u64 content_length;
  std::string boundary;
};

HeadResult Parse(const std::string& data, int part_base = 0) {
  // -1 and 99 differ from every result the tests expect, so an output the parser did not write is
  // noticed.
  HeadResult r{false, part_base, -1, 99, ""};
  mivo::strutf8 boundary;
  r.ok = mivohttp_parse_request_head(data.data(), static_cast<int>(data.size()),
                                     &r.part_base, &r.body_offset,
                                     &r.content_length, &boundary);
  r.boundary = boundary.c_str();
  return r;
}

TEST(HttpRequestHead, PlainBodyStartsAfterTheBlankLine) {
  const std::string head = "PUT /x HTTP/1.1\r\nContent-Length: 5\r\n\r\n";
  // The base of 3 must come back as 0, which shows that a plain body overwrites it.
  const HeadResult r = Parse(head + "hello", 3);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(0, r.part_base);
  EXPECT_EQ(static_cast<int>(head.size()), r.body_offset);
  EXPECT_EQ(5u, r.content_length);

  const HeadResult no_length = Parse("GET / HTTP/1.1\r\nHost: a\r\n\r\n");
  ASSERT_TRUE(no_length.ok);
  EXPECT_EQ(0u, no_length.content_length);
}

TEST(HttpRequestHead, RefusesWhatIsNoHead) {
  EXPECT_FALSE(Parse("GET / HTTP/1.1\r\nHost: a\r\n").ok);
  int base = 0, offset = 0;
  u64 length = 0;
  mivo::strutf8 boundary;
  EXPECT_FALSE(mivohttp_parse_request_head(nullptr, 10, &base, &offset,
                                           &length, &boundary));
  // The text is a complete blank line, so only the length argument can cause the refusal, here and
  // in the next call.
  EXPECT_FALSE(mivohttp_parse_request_head("\r\n\r\n", 0, &base, &offset,
                                           &length, &boundary));
  EXPECT_FALSE(mivohttp_parse_request_head("\r\n\r\n", -4, &base, &offset,
                                           &length, &boundary));
}

const std::string kMultipartHead =
    "POST /up HTTP/1.1\r\n"
    "Content-Type: multipart/form-data; boundary=XyZ\r\n"
    "Content-Length: 100\r\n"
    "\r\n";
// These lines add up to 84 bytes, so the announced 100 leave 16 for the content and whatever
// follows it.
const std::string kPartHead =
    "--XyZ\r\n"
    "Content-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n"
    "Content-Length: 7\r\n"
    "\r\n";

TEST(HttpRequestHead, MultipartFindsTheFirstPartsContent) {
  // Only 91 body bytes are present although 100 are announced: the parser works from the announced
  // length and does not wait for the rest.
  const std::string data = kMultipartHead + kPartHead + "content";
  const HeadResult r = Parse(data);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ("XyZ", r.boundary);
  EXPECT_EQ(static_cast<int>(kMultipartHead.size() + kPartHead.size()),
            r.body_offset);
  // The part's own Content-Length is not the request's.
  EXPECT_EQ(100u - kPartHead.size(), r.content_length);

  // A base moves only the reported offset; it comes back unchanged itself.
  const HeadResult based = Parse(data, 10);
  ASSERT_TRUE(based.ok);
  EXPECT_EQ(10, based.part_base);
  EXPECT_EQ(r.body_offset - 10, based.body_offset);
}

TEST(HttpRequestHead, MultipartFailures) {
  struct Case {
    const char* what;
    std::string data;
    int part_base;
  } cases[] = {
      {"no boundary",
       "POST / HTTP/1.1\r\nContent-Type: multipart/form-data\r\n"
       "Content-Length: 100\r\n\r\n" + kPartHead,
       0},
      {"empty boundary",
       "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary= \r\n"
       "Content-Length: 100\r\n\r\n--\r\n\r\n",
       0},
      {"no part", kMultipartHead + "--Other\r\n\r\n", 0},
      {"part head unfinished", kMultipartHead + "--XyZ\r\nA: b\r\n", 0},
      {"content length below the part head",
       "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
       "Content-Length: 10\r\n\r\n" + kPartHead,
       0},
      {"no content length",
       "POST / HTTP/1.1\r\nContent-Type: multipart/form-data; boundary=XyZ\r\n"
       "\r\n" + kPartHead,
       0},
      {"base beyond the content", kMultipartHead + kPartHead, 100000},
      {"negative base", kMultipartHead + kPartHead, -1},
  };
  // The empty-boundary row contains a "--" line that an empty mark would match, so it passes only
  // if the mark itself is refused. In the row without a request length the part's own
  // Content-Length of 7 must not be used instead.
  for (const Case& c : cases) {
    EXPECT_FALSE(Parse(c.data, c.part_base).ok) << c.what;
  }
}

TEST(HttpRequestHead, BoundaryWithBlankBeforeTheEqualsSign) {
  const std::string data =
      "POST / HTTP/1.1\r\nContent-Type: MULTIPART/form-data; Boundary =  b1\r\n"
      "Content-Length: 9\r\n\r\n--b1\r\n\r\nx";
  const HeadResult r = Parse(data);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ("b1", r.boundary);
  // The data ends in the single content byte "x", so the content starts one before the end.
  EXPECT_EQ(static_cast<int>(data.size()) - 1, r.body_offset);
  // 9 announced, 8 of them the part head "--b1\r\n\r\n".
  EXPECT_EQ(1u, r.content_length);
}

// ---------------------------------------------------------------------------
// Path file name

TEST(PathFileName, TextAfterTheLastSeparator) {
  struct Case {
    const char16_t* path;
    const char16_t* name;
  } cases[] = {
      {u"C:\\dir/sub\\file.txt", u"file.txt"},
      {u"/a/b", u"b"},
      {u"plain", u"plain"},
      {u"dir/", u""},
  };
  for (const Case& c : cases) {
    // The old text makes sure that the empty result for "dir/" was really written and not just
    // left over.
    mivo::strutf16 name(u"old");
    ASSERT_TRUE(mivo_path_filename(mivo::strutf16(c.path), &name));
    EXPECT_EQ(std::u16string(c.name), std::u16string(name.c_str()));
  }
  mivo::strutf16 name;
  EXPECT_FALSE(mivo_path_filename(mivo::strutf16(), &name));
  EXPECT_FALSE(mivo_path_filename(mivo::strutf16(u"a"), nullptr));
}

}  // namespace
