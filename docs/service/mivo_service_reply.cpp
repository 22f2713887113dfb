/*
 * Turns a finished transfer into a result code and a parsed reply, and decides what a failed
 * transfer means for the request that made it. DecodeServiceReply goes from the transport result
 * to the opened body, its size, its JSON and the service's own code, and returns at the first step
 * that fails. MapTransportResult gives the code of a transport failure, while
 * IsPassingTransportFailure and RuleForPassingFailure work from the raw result and the kind of
 * request. No state is kept between calls.
 */
#include "docs/service/mivo_service_reply.h"

#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_request_envelope.h"
#include "kernel/mivo_http_types.h"

namespace MIVO {

int32_t MapTransportResult(uint32_t result) {
  if (result == 0) return 0;
  if (result == 2) return kReplyTransportCode2;
  return CONNECTION::IsConnectionFailure(result) ? kReplyConnectionFailed
                                                 : kReplyTransportFailed;
}

bool IsPassingTransportFailure(uint32_t result) {
  if (result == 0) return false;
  if (result < CONNECTION::kConnErrHttpStatusBase) return true;
  // Smaller results have returned above, so the subtraction cannot wrap. For example, 1300503
  // gives status 503 and passes; a result far above the HTTP range, such as 0xFFFFFFFF, gives a
  // number that matches none of the tests and is final.
  const uint32_t status = result - CONNECTION::kConnErrHttpStatusBase;
  return (status >= 500 && status <= 599) || status == kHttpTooManyRequests ||
         status == kHttpRequestTimeout;
}

PassingFailureRule RuleForPassingFailure(ServiceRequest request) {
  // There is no default case: an enumerator added without a case ends in kEnds, and compilers that
  // check switches over enums can point it out.
  switch (request) {
    // The conversion runs on the service: only what the service says of
    // it, or the bound, ends it.
    case ServiceRequest::kStatusByFileWhileConverting:
    case ServiceRequest::kPoll:
    case ServiceRequest::kConvert:
      return PassingFailureRule::kAskAgainWithinBound;
    // A document viewed before needs nothing of the service to open.
    case ServiceRequest::kLoadToken:
    case ServiceRequest::kLoadAccess:
      return PassingFailureRule::kOpenAsLastDescribed;
    // Nothing has begun on the service yet, or the query answers a
    // question only the service can: the application hears the failure.
    case ServiceRequest::kUploadToken:
    case ServiceRequest::kFirstStatusQuery:
    case ServiceRequest::kOtherAccess:
      break;
  }
  return PassingFailureRule::kEnds;
}

int32_t DecodeServiceReply(uint32_t requestSeq, uint32_t result,
                           const std::shared_ptr<std::string>& body,
                           UTILS::JsonNode* document) {
  // Reset comes first so that each early return below leaves the caller with an invalid document,
  // not with the values of an earlier reply.
  document->Reset();
  if (result != 0 || !body) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "seq: %u, error: %d or lost buffer",
                  requestSeq, static_cast<int>(result));
    // A transfer can report success and still have no body; that counts as a body that failed to
    // open.
    return result != 0 ? MapTransportResult(result) : kReplyDecryptFailed;
  }
  std::string text;
  if (!DecodeRespBody(*body, text, DocServiceBodyType)) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "seq: %u, failed to decrypted",
                  requestSeq);
    return kReplyDecryptFailed;
  }
  // The size is checked before the parser builds a tree from the text. The code is the one for
  // transport failures, not -103, because the body did open.
  if (text.size() > kMaxOpenedReplyBytes) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "seq: %u, reply opens past %zu bytes: length %zu", requestSeq,
                  kMaxOpenedReplyBytes, text.size());
    return kReplyTransportFailed;
  }
  UTILS::JsonNode reply;
  // ParseReply also refuses a reply of more than kMaxReplyValues values, since a short text such
  // as a long run of zeros can still make a very large tree.
  if (!reply.ParseReply(text.c_str()) || !reply.HasMember("ret")) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "seq: %u, json result invalid or past %zu values: length %zu",
                  requestSeq, UTILS::kMaxReplyValues, body->size());
    return kReplyDecryptFailed;
  }
  // JsonNode tells kinds apart only by their text: an object writes "{".
  const UTILS::JsonNode ret = reply.GetMember("ret");
  // An array would write "[" and a number its digits, so {"ret":0} and {"ret":[0]} both end here
  // and are not read as code 0.
  if (ret.ToString().compare(0, 1, "{") != 0) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "seq: %u, json has no ret code: length %zu", requestSeq,
                  body->size());
    return kReplyDecryptFailed;
  }
  // The code is read before "ret" is taken out of the reply. An object without "code" reads as 0
  // and so counts as success.
  const int32_t code = ret.GetMember("code").AsInt();
  // The reply is handed over before the code is judged, so that callers can still read its other
  // members when the service reports an error.
  reply.RemoveMember("ret");
  *document = reply;
  if (code != 0) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "seq: %u, json ret code != 0, length %zu", requestSeq,
                  body->size());
    return code;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "seq: %u, recive content: length %zu",
                requestSeq, body->size());
  return 0;
}

}  // namespace MIVO
