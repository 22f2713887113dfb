// The first steps every reply handler of the document service shares: the
// transport result becomes a result code, the body is opened and parsed,
// and the service's own "ret"."code" is read.
//
// Result codes (one per finished request):
//   0     the body was opened and parsed and its "ret"."code" is 0;
//   n     any non-zero "ret"."code" of the service, unchanged;
//   -103  the body fails to open, is not JSON, has no "ret" or "ret" is not
//         an object (also: result 0 without a body);
//   -107  transport result 2;
//   -102  transport results 1200004..1200008, 1200028, 1200055, 1200056
//         (connection-level transfer failures);
//   -101  any other non-zero transport result (a body past
//         kMaxSealedReplyBytes among them), and a body that opens to more
//         than kMaxOpenedReplyBytes.
//
// Log lines give the body's length, never the body: replies carry document
// tokens. Pure apart from logging; any thread.
#ifndef MIVO_DOCS_SERVICE_MIVO_SERVICE_REPLY_H_
#define MIVO_DOCS_SERVICE_MIVO_SERVICE_REPLY_H_

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "utils/mivojson.h"

namespace MIVO {

// The longest text a reply may open to.
constexpr size_t kMaxOpenedReplyBytes = size_t{32} << 20;
// The longest body the transfer of a reply may keep in memory: a sealed
// reply carries its cipher text (the opened text padded to a whole block)
// as hex, twice as long, inside a small JSON envelope.
constexpr size_t kSealedReplyEnvelopeBytes = 4096;
constexpr size_t kMaxSealedReplyBytes =
    2 * (kMaxOpenedReplyBytes + 16) + kSealedReplyEnvelopeBytes;

constexpr int32_t kReplyDecryptFailed = -103;
constexpr int32_t kReplyTransportFailed = -101;
constexpr int32_t kReplyConnectionFailed = -102;
constexpr int32_t kReplyTransportCode2 = -107;

// The code of a non-zero transport result (0 stays 0).
int32_t MapTransportResult(uint32_t result);

// Statuses of a server too busy to answer now: the request came too soon
// after others (429), or not fast enough for the server's patience (408).
constexpr uint32_t kHttpRequestTimeout = 408;
constexpr uint32_t kHttpTooManyRequests = 429;

// True for a transport result that says the request failed on its way
// rather than that the service refused it: the connection or the transfer
// failed (libcurl's codes, the engine's own results), the server answered
// with a 5xx, or it was too busy to answer (408, 429). The same request a
// little later may well be answered. Other HTTP statuses, and a request
// never sent, are final.
bool IsPassingTransportFailure(uint32_t result);

// The requests of the document service, as their roads tell them apart.
enum class ServiceRequest {
  kUploadToken,       // "/doc/get_token" of an upload
  kFirstStatusQuery,  // an upload's first "/doc/query_status", by file
  // "/doc/query_status" by file after the service said it converts the
  // file already (status 4): the task has no task id, so this is its poll.
  kStatusByFileWhileConverting,
  kPoll,              // "/doc/query_status" by task id
  kConvert,           // "/doc/cvt_doc"
  kLoadToken,         // "/doc/get_token" of a document load
  kLoadAccess,        // "/doc/access" of a document load
  kOtherAccess,       // other access queries, and their tokens
};

// What a request does after a passing failure (IsPassingTransportFailure).
enum class PassingFailureRule {
  // The failure is the request's answer.
  kEnds,
  // Asked again after a poll interval, or after the longer wait the
  // service asked for (Retry-After) as far as the bound allows, while the
  // task's requests have failed in a row for no longer than
  // kPollFailureLimitMs: the conversion on the service goes on whatever the
  // way to it does meanwhile.
  kAskAgainWithinBound,
  // A document with a kept description opens as it was last described.
  kOpenAsLastDescribed,
};

// The one table of requests and passing failures that every road follows,
// so that a failure on the way is taken the same on each of its requests.
PassingFailureRule RuleForPassingFailure(ServiceRequest request);

// Decodes one finished request. Returns the result code; on 0, `document`
// holds the reply object without its "ret" member. On a non-zero service
// code `document` holds the parsed reply as well (without "ret"); on every
// other failure it is left invalid.
int32_t DecodeServiceReply(uint32_t requestSeq, uint32_t result,
                           const std::shared_ptr<std::string>& body,
                           UTILS::JsonNode* document);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_SERVICE_REPLY_H_
