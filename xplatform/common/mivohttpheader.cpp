/*
 * Builds response heads by appending lines in a fixed order, and reads requests by searching text
 * copies for patterns. The single-value getters all go through mivohttp_get_header, which finds a
 * line by its leading newline and cuts out the trimmed value; the number, range and file-name
 * readers then parse that value. mivohttp_parse_request_head first isolates the head, then either
 * reports a plain body or goes on to locate the first multipart part. Its outputs are written only
 * once every check has passed.
 */
#include "xplatform/common/mivohttpheader.h"

#include <inttypes.h>
#include <string.h>

#include "xplatform/common/mivonumber.h"

namespace {

const char kHeadEnd[] = "\r\n\r\n";

// "\n" + name + suffix, built without formatting so that a name holding '%'
// stays literal.
mivo::strutf8 LinePattern(const char* name, const char* suffix) {
  // The newline ties the match to a line start: "Length" does not match inside "Content-Length:
  // 5".
  mivo::strutf8 pattern("\n");
  pattern.append(name);
  pattern.append(suffix);
  return pattern;
}

}  // namespace

mivo::strutf8 mivohttp_make_response_header(u32 status,
                                            const mivo::strutf8& extra_headers,
                                            u64 total_length, bool keep_alive,
                                            bool gzip, u64 range_start) {
  mivo::strutf8 head;
  mivo::strutf8 line;
  line.format("HTTP/1.1 %u %s \r\n", status,
              status == 200 || status == 206 ? "OK" : "Error");
  head.append(line);
  head.append("Server: MivoHttpServer/1.0 \r\n");
  if (gzip) head.append("Content-Encoding: gzip\r\n");
  if (range_start != 0) {
    // The last position is inclusive: start 100 of 1000 gives "bytes 100-999/1000" and a
    // Content-Length of 900.
    line.format("Content-Range: bytes %" PRIu64 "-%" PRIu64 "/%" PRIu64 "\r\n",
                range_start, total_length - 1, total_length);
    head.append(line);
  }
  // range_start must not exceed total_length, because the unsigned subtraction would wrap.
  line.format("Content-Length: %" PRIu64 "\r\n", total_length - range_start);
  head.append(line);
  // The Connection line follows directly, so the extra text has to end in its own CRLF.
  if (!extra_headers.empty()) head.append(extra_headers);
  head.append(keep_alive ? "Connection: keep-alive\r\n\r\n"
                         : "Connection: close\r\n\r\n");
  return head;
}

mivo::strutf8 mivohttp_make_response_header(u32 status, u64 total_length,
                                            bool keep_alive, bool gzip,
                                            u64 range_start) {
  return mivohttp_make_response_header(status, mivo::strutf8(), total_length,
                                       keep_alive, gzip, range_start);
}

bool mivohttp_get_header(const mivo::strutf8& head, const char* name,
                         mivo::strutf8* value) {
  if (name == nullptr || *name == '\0' || value == nullptr) return false;
  mivo::strutf8 pattern = LinePattern(name, ":");
  int at = head.find(pattern.c_str(), 0, true);
  // The spelling with a blank before the colon is tried only when no "name:" line exists anywhere
  // in the head.
  if (at < 0) {
    pattern = LinePattern(name, " :");
    at = head.find(pattern.c_str(), 0, true);
    if (at < 0) return false;
  }
  const int start = at + static_cast<int>(pattern.length());
  int end = head.find("\n", start);
  if (end < 0) end = head.find(";", start);
  if (end < 0) return false;
  *value = head.substr(static_cast<u32>(start), static_cast<u32>(end - start));
  // The value was cut at "\n", so the "\r" before it is still attached and goes away here.
  value->trim();
  return true;
}

bool mivohttp_get_header_u32(const mivo::strutf8& head, const char* name,
                             u32* value) {
  mivo::strutf8 text;
  if (value == nullptr || !mivohttp_get_header(head, name, &text)) return false;
  return mivo_str_to_uint32(text.c_str(), value);
}

bool mivohttp_get_range_start(const mivo::strutf8& head, u64* start) {
  mivo::strutf8 range;
  if (start == nullptr || !mivohttp_get_header(head, "Range", &range))
    return false;
  const int unit = range.find("bytes=", 0, true);
  if (unit < 0) return false;
  // 6 is the length of "bytes=". For "bytes=500-999" the number starts at 6, the dash is at 9, and
  // the three characters between give 500; the end position is ignored.
  const int from = unit + 6;
  const int dash = range.find("-", from);
  if (dash < 0) return false;
  // A suffix range ("-500") reaches the parser with its dash and fails.
  const mivo::strutf8 number =
      dash == from ? range.substr(static_cast<u32>(from))
                   : range.substr(static_cast<u32>(from),
                                  static_cast<u32>(dash - from));
  return mivo_str_to_uint64(number.c_str(), start);
}

bool mivohttp_get_filename(const mivo::strutf8& head, mivo::strutf8* name) {
  mivo::strutf8 disposition;
  if (name == nullptr ||
      !mivohttp_get_header(head, "Content-Disposition", &disposition))
    return false;
  const int key = disposition.find("filename=\"", 0, true);
  if (key < 0) return false;
  // 10 is the length of the key with its opening quote, so an unquoted file name is not found.
  const int from = key + 10;
  const int quote = disposition.find("\"", from);
  if (quote < 0) return false;
  *name = disposition.substr(static_cast<u32>(from),
                             static_cast<u32>(quote - from));
  return true;
}

bool mivohttp_parse_request_head(const char* data, int len, int* part_base,
                                 int* body_offset, u64* content_length,
                                 mivo::strutf8* boundary) {
  if (data == nullptr || len <= 0 || part_base == nullptr ||
      body_offset == nullptr || content_length == nullptr ||
      boundary == nullptr)
    return false;
  const mivo::strutf8 text(data, len);
  const int head_end = text.find(kHeadEnd);
  if (head_end < 0) return false;
  // Header lookups stay inside the head: part heads in the body carry
  // headers of their own.
  const mivo::strutf8 head = text.substr(0, static_cast<u32>(head_end) + 4);

  // Stays 0 without a Content-Length, which suits a plain body but fails the multipart length
  // check below when a part head follows.
  u64 length = 0;
  mivo::strutf8 value;
  if (mivohttp_get_header(head, "Content-Length", &value))
    mivo_str_to_uint64(value.c_str(), &length);

  // On this path boundary is left untouched, so a caller that passed an empty one can tell a plain
  // body from a multipart one.
  if (head.find("multipart/form-data", 0, true) < 0) {
    *content_length = length;
    *part_base = 0;
    *body_offset = head_end + 4;
    return true;
  }

  int key = head.find("boundary=", 0, true);
  int key_len = 9;
  if (key < 0) {
    key = head.find("boundary =", 0, true);
    key_len = 10;
    if (key < 0) return false;
  }
  const int from = key + key_len;
  const int line_end = head.find("\r\n", from);
  if (line_end < 0) return false;
  mivo::strutf8 mark =
      head.substr(static_cast<u32>(from), static_cast<u32>(line_end - from));
  mark.trim_left();
  // An empty mark would make the delimiter a bare "--" line.
  if (mark.empty()) return false;

  mivo::strutf8 delimiter("--");
  delimiter.append(mark);
  delimiter.append("\r\n");
  // The CRLF in the delimiter keeps the closing form "--XyZ--" from matching. The search runs over
  // the full text because parts lie behind the head.
  const int part = text.find(delimiter.c_str(), line_end);
  if (part < 0) return false;
  const int part_end = text.find(kHeadEnd, part);
  if (part_end < 0) return false;

  // The first part's head is part of the announced body: a body too short
  // to hold it, or a base beyond the part's content, is no valid request.
  const u64 part_head = static_cast<u64>(part_end - head_end);
  // Both ends are the start of a blank-line sequence, so their distance is the body bytes before
  // the content. With a part head of "--b1\r\n\r\n", 8 bytes, an announced length of 9 leaves 1.
  const int content = part_end + 4;
  if (length < part_head || *part_base < 0 || *part_base > content)
    return false;
  *content_length = length - part_head;
  *body_offset = content - *part_base;
  *boundary = mark;
  return true;
}

bool mivo_path_filename(const mivo::strutf16& path, mivo::strutf16* name) {
  if (path.empty() || name == nullptr) return false;
  const char16_t* units = path.c_str();
  u32 start = 0;
  for (u32 i = 0; i < path.length(); ++i) {
    // Later separators overwrite earlier ones, so the last of either kind wins.
    if (units[i] == u'/' || units[i] == u'\\') start = i + 1;
  }
  // For "dir/" start is 4, the count is 0 and the pointer is at the terminator, so the name comes
  // out empty.
  name->assign(units + start, static_cast<int>(path.length() - start));
  return true;
}
