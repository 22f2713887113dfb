// Text functions for a minimal HTTP/1.1 server side: building a response
// header, finding the end of a request head and the first part of a
// multipart body, and reading single header values. Plus the file-name
// part of a path.
//
// The request-side functions read untrusted bytes: they never read outside
// the given text and answer false for anything they cannot make sense of.
// Header names match case-insensitively. A header is found only at the
// start of a line after the first one (the first line is the request line).
#ifndef MIVO_XPLATFORM_COMMON_MIVOHTTPHEADER_H_
#define MIVO_XPLATFORM_COMMON_MIVOHTTPHEADER_H_

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

// The response head, ending in the blank line:
//   status line ("OK" for 200 and 206, "Error" otherwise), Server,
//   Content-Encoding: gzip (when `gzip`), Content-Range (when `range_start`
//   is not 0: bytes range_start-(total-1)/total), Content-Length
//   (total - range_start), `extra_headers` unchanged (complete lines), and
//   Connection: keep-alive or close.
mivo::strutf8 mivohttp_make_response_header(u32 status,
                                            const mivo::strutf8& extra_headers,
                                            u64 total_length, bool keep_alive,
                                            bool gzip, u64 range_start);
mivo::strutf8 mivohttp_make_response_header(u32 status, u64 total_length,
                                            bool keep_alive, bool gzip,
                                            u64 range_start);

// Reads the request head at the start of `data` (`len` bytes, need not be
// terminated). False for null data or arguments, len <= 0, or no blank line
// ending the head. On success *content_length is the Content-Length value
// (0 without one) and:
// - a body that is not multipart/form-data: *part_base = 0 and
//   *body_offset is the head's length including the blank line;
// - a multipart/form-data body: *boundary is the boundary, *body_offset is
//   the offset of the first part's content minus *part_base, which is read
//   (the caller's base offset, 0 for a head at the start of its buffer) and
//   not written, and *content_length has the first part's head taken off.
//   False when the boundary, the first part's head or enough Content-Length
//   for that head is missing, or *part_base is negative or beyond the
//   part's content offset.
bool mivohttp_parse_request_head(const char* data, int len, int* part_base,
                                 int* body_offset, u64* content_length,
                                 mivo::strutf8* boundary);

// The value of header `name`: the text after "name:" (or "name :") up to the
// line end (or, on a last line without one, up to ";"), trimmed of blanks,
// tabs, CR and LF. False when the header is absent or the value has no end.
bool mivohttp_get_header(const mivo::strutf8& head, const char* name,
                         mivo::strutf8* value);
// The header's value as a strict u32 (see mivonumber.h).
bool mivohttp_get_header_u32(const mivo::strutf8& head, const char* name,
                             u32* value);
// The first byte of "Range: bytes=<start>-[end]". False for a suffix range
// ("bytes=-500") or a missing or malformed header.
bool mivohttp_get_range_start(const mivo::strutf8& head, u64* start);
// The quoted file name of Content-Disposition (filename="...").
bool mivohttp_get_filename(const mivo::strutf8& head, mivo::strutf8* name);

// The text after the last '/' or '\' of `path` (all of it without one,
// empty when it ends with one). False for an empty path or a null `name`.
bool mivo_path_filename(const mivo::strutf16& path, mivo::strutf16* name);

#endif  // MIVO_XPLATFORM_COMMON_MIVOHTTPHEADER_H_
