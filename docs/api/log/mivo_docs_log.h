// The documents log facade: every line of the document library passes
// through here into the scrambled ring of files of the writer registered as
// "MivoLogDocsSDK".
//
// Lines read "[category][function][line]:message". Nothing here takes a lock
// of its own or fails towards its caller; every function may be called from
// any thread. Until InitDocsLog has run the writer drops every line.
//
// Never hand a secret (signature, token, password, key) to these functions:
// log its length or a fixed mask instead.
#ifndef MIVO_DOCS_API_LOG_MIVO_DOCS_LOG_H_
#define MIVO_DOCS_API_LOG_MIVO_DOCS_LOG_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// Categories.
extern const char kLogDocApi[];    // "KEY_DOCAPI": export entry lines
extern const char kLogDocCb[];     // "KEY_DOCCB": application callbacks
extern const char kLogLocal[];     // "KEY_LOCAL": controller, settings, files
extern const char kLogDownload[];  // "KEY_DOWNLOAD"
extern const char kLogUpload[];    // "KEY_UPLOAD"
extern const char kLogQuery[];     // "KEY_QUERY"

// Levels as the writer knows them.
enum DocsLogLevel : unsigned {
  kDocsLogError = 1,
  kDocsLogWarning = 2,
  kDocsLogNotice = 3,
  kDocsLogDebug = 4,
};

// Name of the writer and file name template of the ring.
extern const char kDocsLogWriterName[];  // "MivoLogDocsSDK"
extern const char kDocsLogFileName[];    // "mivodocslog.txt"
constexpr u64 kDocsLogFileSize = 5248000;
constexpr int kDocsLogFileCount = 3;

// The library's version text (build constant).
const char* DocsVersionText();

// Writes one finished line with the writer's prefix.
void WriteDocsLog(unsigned level, const char* line);

// Formats the message printf-style and writes
// "[category][function][sourceLine]:message", with every query string
// ("?" up to a blank or quote) cut from the message, so that a URL's
// signature never reaches the file. A message (or line) of 524288 bytes or
// more formats to the empty text.
void FormatDocsLog(unsigned level, const char* function, int sourceLine,
                   const char* category, const char* format, ...)
    MIVO_PRINTF_FORMAT(5, 6);

// "[category][function][line]:api default notic" at level 3.
void WriteDocsDefaultEntry(const char* function, int sourceLine,
                           const char* category);

// Starts the ring in `folder` (no effect on the ring of a started writer),
// sets the level threshold and routes channel 1 of the base library's log
// hook into the same writer.
void InitDocsLog(const std::string& folder, unsigned level);
// The base library's hook of channel 1: writes the hook's line as it is.
int DocsLogHookSink(unsigned level, const char* module, unsigned sourceLine,
                    const char* lineText, int prefixLength);
// Head information: text + ";" + "*** DOC SDK Version: " + version.
void SetDocsLogHeadInfo(const char* text);
// Stops the writer and the documents log uploader; a later InitDocsLog
// starts the writer again.
void UninitDocsLog();

}  // namespace MIVO

// Shorthand that fills in the calling function and line.
#define MIVO_DOCS_LOG(level, category, ...) \
  ::MIVO::FormatDocsLog((level), __func__, __LINE__, (category), __VA_ARGS__)

#endif  // MIVO_DOCS_API_LOG_MIVO_DOCS_LOG_H_
