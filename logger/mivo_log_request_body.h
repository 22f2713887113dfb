// The encrypted envelope of the log credential request and its answer.
//
// The request's fields are gathered in a map of dynamically typed values,
// written as compact JSON (members in byte-wise key order), encrypted with
// AES-CBC and PKCS#7 padding, hex-encoded in lower case and wrapped as
// {"s":"<hex>"}. The answer comes back in the same wrapping.
//
// Value conversion by held type: int, unsigned int and the 64-bit integers
// (both spellings each: int64_t/long long, uint64_t/unsigned long long) give
// numbers; bool gives true/false; std::string gives a string; mivo::strutf8
// gives a string at the top level only; vectors and lists of maps give
// arrays of objects; a map gives an object. Anything else, an empty value
// included, gives no member.
//
// The key and the IV are secrets shared with the credential service: they
// come from the deployment configuration and are never logged.
#ifndef MIVO_LOGGER_MIVO_LOG_REQUEST_BODY_H_
#define MIVO_LOGGER_MIVO_LOG_REQUEST_BODY_H_

#include <stdint.h>

#include <map>
#include <string>

#include "Poco/Any.h"
#include "rapidjson/document.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace LOGGER {

using MivoLogRequestMap = std::map<std::string, Poco::Any>;

// Adds one member per convertible entry of `map` to the JSON object
// `object`, in map order. True when every entry gave a member.
bool AnyMapToJson(rapidjson::Value& object, const MivoLogRequestMap& map,
                  rapidjson::Document::AllocatorType& allocator);
// `out` becomes an object of the map's entries by the nested rule (no
// mivo::strutf8 members).
void AnyMapToJsonValue(rapidjson::Value& out, const MivoLogRequestMap& map,
                       rapidjson::Document::AllocatorType& allocator);
// Adds the member for one entry; mivo::strutf8 values and lists give none.
void AnyToJsonMember(rapidjson::Value& object, const std::string& key,
                     const Poco::Any& value,
                     rapidjson::Document::AllocatorType& allocator);
// Sets the entry "seq" to the unsigned value.
void SetRequestSeq(MivoLogRequestMap& map, uint32_t seq);
// The compact JSON text of the map; empty when an entry gives no member.
std::string RequestMapToJsonText(const MivoLogRequestMap& map);

class MivoLogEnvelope {
 public:
  // `key` (16, 24 or 32 bytes: AES-128, -192, -256) and `iv` (16 bytes) are
  // used as they are; the credential service's pair is 16 lower-case hex
  // characters each.
  MivoLogEnvelope(const mivo::strutf8& key, const mivo::strutf8& iv);

  // {"s":"<hex>"} of the map's JSON text. Empty when an entry of the map
  // cannot be converted or the key is refused, so that no partial or
  // unencrypted body is ever sent.
  mivo::strutf8 EncryptRequestBody(const MivoLogRequestMap& map) const;

  // out = the decrypted inner text of an answer {"s":"<hex>"}; true when it
  // is not empty. An answer that is not JSON or has no member "s" gives
  // false, and one whose "s" is empty (or not a string) gives true; in both
  // cases out holds the answer itself. A cipher text that does not decrypt
  // gives false with out empty.
  bool DecryptResponseBody(const mivo::strutf8& answer,
                           mivo::strutf8& out) const;

 private:
  mivo::strutf8 key_;
  mivo::strutf8 iv_;
};

}  // namespace LOGGER
}  // namespace MIVO

#endif  // MIVO_LOGGER_MIVO_LOG_REQUEST_BODY_H_
