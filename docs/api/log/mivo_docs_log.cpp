#include "docs/api/log/mivo_docs_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <algorithm>
#include <memory>
#include <string>

#include "kernel/mivo_connection_util.h"
#include "logger/mivo_log_writer.h"
#include "logger/mivo_logger.h"
#include "xplatform/common/mivolog.h"

#ifndef MIVO_FOLIO_VERSION
#define MIVO_FOLIO_VERSION "0.0.0"
#endif

namespace MIVO {

const char kLogDocApi[] = "KEY_DOCAPI";
const char kLogDocCb[] = "KEY_DOCCB";
const char kLogLocal[] = "KEY_LOCAL";
const char kLogDownload[] = "KEY_DOWNLOAD";
const char kLogUpload[] = "KEY_UPLOAD";
const char kLogQuery[] = "KEY_QUERY";

const char kDocsLogWriterName[] = "MivoLogDocsSDK";
const char kDocsLogFileName[] = "mivodocslog.txt";

namespace {

// Texts of this size or more format to nothing, like mivo::strutf8::format.
constexpr size_t kFormatLimit = 0x80000;
// Capacity of a thread's line buffer that stays between lines.
constexpr size_t kKeptLineCapacity = 4096;

// The writer is registered once and lives until the process ends, so one
// reference serves every caller.
LOGGER::MivoLogWriter& Writer() {
  static const std::shared_ptr<LOGGER::MivoLogWriter>* const writer =
      new std::shared_ptr<LOGGER::MivoLogWriter>(
          LOGGER::GetLogWriter(kDocsLogWriterName));
  return **writer;
}

// Appends the printf-style message to `line`; a message of kFormatLimit
// bytes or more appends nothing. One pass into the spare capacity of the
// line, a second only for a message longer than that.
void AppendMessage(std::string* line, const char* format, va_list args) {
  if (format == nullptr) return;
  const size_t start = line->size();
  const size_t room = std::max<size_t>(line->capacity() - start, 256);
  line->resize(start + room);
  va_list probe;
  va_copy(probe, args);
  const int length = vsnprintf(&(*line)[start], room + 1, format, probe);
  va_end(probe);
  if (length <= 0 || static_cast<size_t>(length) >= kFormatLimit) {
    line->resize(start);
    return;
  }
  if (static_cast<size_t>(length) > room) {
    line->resize(start + static_cast<size_t>(length));
    vsnprintf(&(*line)[start], static_cast<size_t>(length) + 1, format, args);
  }
  line->resize(start + static_cast<size_t>(length));
}

void AppendDecimal(std::string* out, int value) {
  char digits[16];
  const int length = snprintf(digits, sizeof(digits), "%d", value);
  out->append(digits, static_cast<size_t>(length));
}

// Each thread builds its lines in a buffer of its own, which keeps its
// capacity. A thread's buffers are destroyed before the process's exit
// handlers run, and an application may still call the library from one
// (its shutdown, say): the flag, which needs no destruction, sends those
// late lines to a buffer of their own.
thread_local bool t_line_buffer_gone = false;
struct LineBuffer {
  std::string text;
  ~LineBuffer() { t_line_buffer_gone = true; }
};
thread_local LineBuffer t_line_buffer;

}  // namespace

const char* DocsVersionText() { return MIVO_FOLIO_VERSION; }

void WriteDocsLog(unsigned level, const char* line) {
  Writer().Write(static_cast<int>(level), line ? line : "", true);
}

void FormatDocsLog(unsigned level, const char* function, int sourceLine,
                   const char* category, const char* format, ...) {
  LOGGER::MivoLogWriter& writer = Writer();
  // Every page request writes several lines: one the writer would drop is
  // not built at all.
  if (static_cast<int>(level) > writer.GetLevel()) return;
  std::string late;
  std::string& line = t_line_buffer_gone ? late : t_line_buffer.text;
  line.clear();
  line += '[';
  line += category ? category : "";
  line += "][";
  line += function ? function : "";
  line += "][";
  AppendDecimal(&line, sourceLine);
  line += "]:";
  va_list args;
  va_start(args, format);
  const size_t message_start = line.size();
  AppendMessage(&line, format, args);
  va_end(args);
  // Signed links (page files, preference and certificate addresses) carry
  // their credentials in the query; no line of this library keeps one.
  if (line.find('?', message_start) != std::string::npos) {
    const std::string message =
        CONNECTION::StripQueryStrings(line.substr(message_start));
    line.replace(message_start, std::string::npos, message);
  }
  // A whole line too long formats to the empty text.
  if (line.size() >= kFormatLimit) line.clear();
  writer.Write(static_cast<int>(level), line, true);
  // A rare huge line does not pin its memory to the thread.
  if (line.capacity() > kKeptLineCapacity) std::string().swap(line);
}

void WriteDocsDefaultEntry(const char* function, int sourceLine,
                           const char* category) {
  FormatDocsLog(kDocsLogNotice, function, sourceLine, category,
                "api default notic");
}

void InitDocsLog(const std::string& folder, unsigned level) {
  LOGGER::MivoLogWriter& writer = Writer();
  writer.Init(folder, kDocsLogFileName, kDocsLogFileSize, kDocsLogFileCount);
  writer.SetLevel(static_cast<int>(level));
  // A second registration is refused by the hook; the first one stays.
  mivolog_set_callback(1, &DocsLogHookSink);
}

int DocsLogHookSink(unsigned level, const char* module, unsigned sourceLine,
                    const char* lineText, int prefixLength) {
  Writer().Write(static_cast<int>(level), lineText ? lineText : "", false);
  return 0;
}

void SetDocsLogHeadInfo(const char* text) {
  std::string head = text ? text : "";
  head += ";";
  head += "*** DOC SDK Version: ";
  head += DocsVersionText();
  Writer().SetHeadInfo(head);
}

void UninitDocsLog() {
  Writer().UnInit();
  LOGGER::GetLogUploader(kDocsLogWriterName)->UnInit();
}

}  // namespace MIVO
