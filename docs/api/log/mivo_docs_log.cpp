#include "docs/api/log/mivo_docs_log.h"

#include <stdarg.h>
#include <stdio.h>

#include <memory>

#include "kernel/mivo_connection_util.h"
#include "logger/mivo_log_writer.h"
#include "logger/mivo_logger.h"
#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivostream.h"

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

// The writer is registered once and lives until the process ends, so one
// reference serves every caller.
LOGGER::MivoLogWriter& Writer() {
  static const std::shared_ptr<LOGGER::MivoLogWriter>* const writer =
      new std::shared_ptr<LOGGER::MivoLogWriter>(
          LOGGER::GetLogWriter(kDocsLogWriterName));
  return **writer;
}

std::string FormatMessage(const char* format, va_list args) {
  if (format == nullptr) return std::string();
  va_list probe;
  va_copy(probe, args);
  const int length = vsnprintf(nullptr, 0, format, probe);
  va_end(probe);
  if (length <= 0 || static_cast<size_t>(length) >= kFormatLimit) {
    return std::string();
  }
  std::string text(static_cast<size_t>(length) + 1, '\0');
  vsnprintf(&text[0], text.size(), format, args);
  text.resize(static_cast<size_t>(length));
  return text;
}

}  // namespace

const char* DocsVersionText() { return MIVO_FOLIO_VERSION; }

void WriteDocsLog(unsigned level, const char* line) {
  Writer().Write(static_cast<int>(level), line ? line : "", true);
}

void FormatDocsLog(unsigned level, const char* function, int sourceLine,
                   const char* category, const char* format, ...) {
  va_list args;
  va_start(args, format);
  // Signed links (page files, preference and certificate addresses) carry
  // their credentials in the query; no line of this library keeps one.
  const std::string message =
      CONNECTION::StripQueryStrings(FormatMessage(format, args));
  va_end(args);
  mivo::strutf8 line;
  line.format("[%s][%s][%d]:%s", category ? category : "",
              function ? function : "", sourceLine, message.c_str());
  WriteDocsLog(level, line.c_str());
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
