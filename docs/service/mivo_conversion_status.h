// How the "status" of the document service's "/doc/query_status" and
// "/doc/cvt_doc" replies is understood, and the small readers that turn
// those replies into the application's MivoDocsConvertInfo record.
//
// Pure functions; any thread.
#ifndef MIVO_DOCS_SERVICE_MIVO_CONVERSION_STATUS_H_
#define MIVO_DOCS_SERVICE_MIVO_CONVERSION_STATUS_H_

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "docs/service/mivo_upload_params.h"
#include "utils/mivojson.h"

namespace MIVO {

// Statuses the client acts on (the same numbers reach the application).
constexpr uint32_t kStatusNeedsUpload = 1;     // the service lacks the file
constexpr uint32_t kStatusHasFile = 2;         // ask for the conversion
constexpr uint32_t kStatusConverting = 4;
constexpr uint32_t kStatusConvertingLate = 8;  // second phase, like 4
constexpr uint32_t kStatusConverted = 16;      // "file_id" names the result
constexpr uint32_t kStatusUnknown = 32;        // any value not listed

// The engine's local refusal of a request by its per-URL frequency control.
constexpr uint32_t kTransportFrequencyRefused = 1101001;

// Longest poll period that a reply may ask for. The period is shared by
// every conversion, so one reply's longer wish would hold up the others;
// a minute is as long as a user can be asked to wait for the next status.
constexpr uint32_t kMaxPollIntervalMs = 60 * 1000;

// How long the polls of one conversion may keep failing on their way (no
// connection, a 5xx) before the conversion is given up: as long as the
// longest wait for a status, so that a network gone for a while, or a
// service restarting, costs no conversion, and one that stays away is
// reported within a minute and a poll. Measured on the tick, which stops
// while the machine sleeps.
constexpr uint64_t kPollFailureLimitMs = kMaxPollIntervalMs;

enum class StatusKind {
  kNeedsUpload,   // 1
  kHasFile,       // 2
  kConverting,    // 4, 8
  kConverted,     // 16
  kFinalFailure,  // 64, 128, 256, 512, 1024, 2048, 4096, 8192
  kUnknown,       // everything else; reported as 32
};

StatusKind ClassifyStatus(uint32_t status);

// "status" of a reply; 32 when it is missing.
uint32_t ReadReplyStatus(const UTILS::JsonNode& reply);

// The poll period that a "/doc/cvt_doc" reply asks for: "query_interval"
// seconds as milliseconds, capped at one minute; a missing value, a value of
// 0 or below, or one that does not read as a number gives 2000 ms.
uint32_t PollIntervalFromReply(const UTILS::JsonNode& reply);

// Copies `text` into a fixed text field of `size` bytes, cut when longer
// and always ending with a zero.
void CopyInfoText(char* field, size_t size, const std::string& text);
template <size_t N>
void CopyInfoText(char (&field)[N], const std::string& text) {
  CopyInfoText(field, N, text);
}

// The credentials of a status-1 reply. False when the member is missing
// or not an object.
bool ReadOSSUploadParams(const UTILS::JsonNode& reply, OSSUploadParams* out);
bool ReadSFSUploadParams(const UTILS::JsonNode& reply, SFSUploadParams* out);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_CONVERSION_STATUS_H_
