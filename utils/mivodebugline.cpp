#include "utils/mivodebugline.h"

#include <stdio.h>
#include <string.h>

#include "xplatform/common/mivodebug.h"

namespace MIVO {
namespace UTILS {
namespace {

const size_t kLineLimit = 512;

void Emit(const char* fmt, ...) MIVO_PRINTF_FORMAT(1, 2);
void Emit(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  mivo_debug_print(nullptr, fmt, args);
  va_end(args);
}

inline bool IsContinuationByte(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string FormatDebugLine(const struct tm& local_time, size_t limit,
                            const char* format, va_list args) {
  // Room for the line, the "..." of a cut one and its terminator, with a few
  // bytes beyond the limit kept so a cut can see where characters end.
  std::string buffer(limit + 7, '\0');
  size_t pos = strftime(&buffer[0], limit, "[%Y-%m-%d %H:%M:%S][mivo] ",
                        &local_time);
  size_t room = limit - pos;
  // vsnprintf reports the length the whole message would need; formatting
  // into more than `room` bytes keeps the bytes just past the limit visible.
  int length = vsnprintf(&buffer[pos], buffer.size() - pos, format, args);
  if (length >= 0 && size_t(length) <= room) {
    buffer.resize(pos + size_t(length));
    return buffer;
  }

  // Too long: cut at the limit, moving back to the start of a UTF-8
  // character the limit would split (at most three continuation bytes).
  size_t cut = limit;
  while (cut > pos && cut > limit - 3 && IsContinuationByte(buffer[cut]))
    --cut;
  buffer.replace(cut, std::string::npos, "...");
  // A failed format leaves zeros before the cut: the line ends at the first.
  buffer.resize(strlen(buffer.c_str()));
  return buffer;
}

std::string FormatDebugLogLine(const struct tm& local_time, const char* format,
                               va_list args) {
  return FormatDebugLine(local_time, kLineLimit, format, args);
}

void PrintDebugLog(const char* format, ...) {
  time_t now = time(nullptr);
  struct tm local_time;
  localtime_r(&now, &local_time);
  va_list args;
  va_start(args, format);
  std::string line = FormatDebugLogLine(local_time, format, args);
  va_end(args);
  Emit("%s\n", line.c_str());
}

void PrintDebugString(std::string text) {
  // The debug output takes at most 2047 bytes per call: send longer texts in
  // pieces cut between UTF-8 characters, so the line still ends in "\n".
  const size_t kPiece = 2000;
  size_t start = 0;
  while (text.size() - start > kPiece) {
    size_t end = start + kPiece;
    while (end > start + kPiece - 3 && IsContinuationByte(text[end])) --end;
    Emit("%.*s", int(end - start), text.data() + start);
    start = end;
  }
  Emit("%s\n", text.c_str() + start);
}

}  // namespace UTILS
}  // namespace MIVO
