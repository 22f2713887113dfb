// Request bodies and reply texts of the document service.
//
// A request is a map of named values that becomes one compact JSON object
// (members in byte-wise key order), encrypted with AES-128-CBC and PKCS#7
// padding under the key and IV of its body type, and sent as the envelope
// {"s":"<lower-case hex of the cipher text>"}. Replies come back wrapped the
// same way; a reply that is plain JSON passes unchanged.
//
// Key material comes from the deployment configuration: each key and IV is
// 16 characters whose codes are the 16 bytes used (not hex-decoded). Bodies
// carry the request signature and the document token, so nothing here logs
// a body or a key: log lines give lengths only.
//
// Every function is pure apart from its log lines and may be called from any
// thread.
#ifndef MIVO_DOCS_SERVICE_MIVO_REQUEST_ENVELOPE_H_
#define MIVO_DOCS_SERVICE_MIVO_REQUEST_ENVELOPE_H_

#include <stdint.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Poco/Any.h"
#include "rapidjson/document.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {

// Field name -> value. Value kinds that give a JSON member: int32_t and
// uint32_t and uint64_t (numbers), bool, std::string, and RequestParamsList
// (an array of objects). Any other kind, an empty value included, is left
// out without error.
using RequestParams = std::map<std::string, Poco::Any>;
// An array member: each element becomes an object by the same rules, except
// that lists inside an element are left out.
using RequestParamsList = std::vector<RequestParams>;

// Body types: 0 plain JSON, 1 and 2 encrypted under their key and IV pair.
// Every request and reply of the document service uses body type 1.
enum : int32_t {
  kBodyTypePlain = 0,
  kBodyTypeKeyPair1 = 1,
  kBodyTypeKeyPair2 = 2,
};
extern const int32_t DocServiceBodyType;

// The field names of document-service requests and replies.
extern const char* const DocServiceKeys[40];

// The JSON object of the map (an empty object for an empty map). Keys and
// string values are copied into the document.
rapidjson::Document ParamsToJson(const RequestParams& params);

// The request body of `document`: the compact JSON text for a body type
// other than 1 and 2, otherwise the envelope. `logPlain` logs the length of
// the JSON text (never the text: it holds the signature and the token).
// Empty when the body type's key or IV is not 16 bytes long, so that an
// unencrypted body is never sent in place of an encrypted one.
mivo::strutf8 BuildReqFromJson(const rapidjson::Document& document,
                               bool logPlain, int32_t bodyType);

// Empty for an empty map, otherwise ParamsToJson then BuildReqFromJson.
mivo::strutf8 BuildReqBody(const RequestParams& params, bool logPlain,
                           int32_t bodyType);

// Opens a reply. `text` receives the JSON text the handlers may parse.
// Body type 0: the reply as it is, true. Otherwise the reply must be JSON
// (false when not); an object whose "s" is a non-empty string is an
// envelope, opened under the body type's pair (false for another body type,
// for hex text that is odd-length or holds other characters, for a cipher
// text that is not a whole number of blocks, and for a plain text that is
// empty up to its first zero byte). Anything else is plain JSON: true with
// the reply unchanged. Padding is removed leniently: the last byte n drops n
// bytes when the text is that long.
bool DecodeRespBody(const std::string& reply, std::string& text,
                    int32_t bodyType);

// ---- helpers that no request of the document service uses ----

// Plain JSON text of the map by the rules above; "" for an empty map.
std::string ParamsToJsonText(const RequestParams& params);
// The same for (name, value) pairs, written in list order.
using RequestParamPairs = std::vector<std::pair<std::string, Poco::Any>>;
std::string ParamsToJsonText(const RequestParamPairs& pairs);
// The compact text of a document.
std::string JsonDocumentText(const rapidjson::Document& document);

// The second envelope form: the deployment's 16-character envelope key is
// both key and IV, padding is 1 to 16 spaces. Returns {"s":"<hex>"}, or
// "s=<hex>" when `wrapAsJson` is false; empty when the key is not 16
// bytes. Logs "[<tag>]: json length: <n>" at debug level (tag
// "BuildReqFromJson" when null); the JSON itself is not logged.
mivo::strutf8 BuildReqFromJson(const rapidjson::Document& document,
                               bool wrapAsJson, const char* tag);

// Lower-case hex MD5 of the decimal `b`, the decimal `a`, and the lower-case
// hex of the 16 bytes of `value`, in that order.
std::string BuildParamsDigest(uint64_t a, uint32_t b, const uint8_t value[16]);

// "Mozilla/4.0 (compatible; MIVO 2.0 WIN32 <version>;)".
std::string BuildUserAgent(const std::string& version);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_REQUEST_ENVELOPE_H_
