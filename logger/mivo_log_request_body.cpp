/*
 * Turns a map of dynamically typed values into JSON text and wraps its encrypted form for sending,
 * and undoes the wrapping on the answer. AnyMapToJson, AnyMapToJsonValue and AnyToJsonMember
 * differ only in the two flags they pass to AddMember, which relies on ConvertAny; maps and
 * sequences inside the map recurse through AnyMapToJsonValue. An entry that fails at the top level
 * makes the text empty, and EncryptRequestBody passes that on as an empty body. MivoLogEnvelope
 * holds just the key and IV, used unchanged in both directions.
 */
#include "logger/mivo_log_request_body.h"

#include <list>
#include <typeinfo>
#include <vector>

#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "utils/mivoaes.h"
#include "utils/mivoencode.h"
#include "utils/mivojson.h"

namespace MIVO {
namespace LOGGER {
namespace {

using Allocator = rapidjson::Document::AllocatorType;
using RequestMapVector = std::vector<MivoLogRequestMap>;
using RequestMapList = std::list<MivoLogRequestMap>;

template <typename T>
const T* Held(const Poco::Any& value) {
  // The held type must match exactly: a short is not found as int, so it falls through the rows of
  // ConvertAny and gives no member.
  return value.type() == typeid(T) ? Poco::AnyCast<T>(&value) : nullptr;
}

template <typename Sequence>
void SequenceToArray(rapidjson::Value& out, const Sequence& maps,
                     Allocator& allocator) {
  // Set before the loop so that an empty sequence still gives [] rather than null.
  out.SetArray();
  for (const MivoLogRequestMap& map : maps) {
    rapidjson::Value element;
    AnyMapToJsonValue(element, map, allocator);
    // PushBack moves the element and leaves it null, which is why each round declares a new one.
    out.PushBack(element, allocator);
  }
}

// The JSON form of `value`; false when its type gives no member. The rows
// are tried in a fixed order; `topLevel` admits mivo::strutf8 and `lists`
// admits std::list.
bool ConvertAny(const Poco::Any& value, bool topLevel, bool lists,
                rapidjson::Value& out, Allocator& allocator) {
  if (value.empty()) return false;
  if (const int* v = Held<int>(value)) {
    out.SetInt(*v);
  } else if (const unsigned* v = Held<unsigned>(value)) {
    out.SetUint(*v);
  } else if (const unsigned long* v = Held<unsigned long>(value)) {
    // unsigned long and unsigned long long are distinct types even where both have 64 bits, so
    // each needs its own row; the same holds for the signed pair.
    out.SetUint64(*v);
  } else if (const unsigned long long* v = Held<unsigned long long>(value)) {
    out.SetUint64(*v);
  } else if (const long* v = Held<long>(value)) {
    out.SetInt64(*v);
  } else if (const long long* v = Held<long long>(value)) {
    out.SetInt64(*v);
  } else if (const bool* v = Held<bool>(value)) {
    out.SetBool(*v);
  } else if (const std::string* v = Held<std::string>(value)) {
    // The explicit size keeps embedded zero bytes, and the allocator makes the document own a copy
    // that does not depend on the map.
    out.SetString(v->data(), static_cast<rapidjson::SizeType>(v->size()),
                  allocator);
  } else if (const mivo::strutf8* v = Held<mivo::strutf8>(value)) {
    if (!topLevel) return false;
    out.SetString(v->c_str(), v->length(), allocator);
  } else if (const RequestMapVector* v = Held<RequestMapVector>(value)) {
    SequenceToArray(out, *v, allocator);
  } else if (const RequestMapList* v = Held<RequestMapList>(value)) {
    if (!lists) return false;
    SequenceToArray(out, *v, allocator);
  } else if (const MivoLogRequestMap* v = Held<MivoLogRequestMap>(value)) {
    // Entries dropped inside the nested map are not reported: the outer entry still counts as
    // converted.
    AnyMapToJsonValue(out, *v, allocator);
  } else {
    return false;
  }
  return true;
}

bool AddMember(rapidjson::Value& object, const std::string& key,
               const Poco::Any& value, bool topLevel, bool lists,
               Allocator& allocator) {
  rapidjson::Value converted;
  // Conversion comes first so that a refused value leaves the object untouched. AddMember of
  // rapidjson does not look for an existing name; a caller adding single members must avoid
  // duplicates itself.
  if (!ConvertAny(value, topLevel, lists, converted, allocator)) return false;
  rapidjson::Value name(key.data(), static_cast<rapidjson::SizeType>(key.size()),
                        allocator);
  object.AddMember(name, converted, allocator);
  return true;
}

}  // namespace

bool AnyMapToJson(rapidjson::Value& object, const MivoLogRequestMap& map,
                  Allocator& allocator) {
  size_t added = 0;
  for (const auto& entry : map) {
    if (AddMember(object, entry.first, entry.second, true, true, allocator)) {
      ++added;
    }
  }
  // With {a: 1, b: 2.5} one of two entries is added and the result is false, though the object
  // already holds "a".
  return added == map.size();
}

void AnyMapToJsonValue(rapidjson::Value& out, const MivoLogRequestMap& map,
                       Allocator& allocator) {
  out.SetObject();
  for (const auto& entry : map) {
    AddMember(out, entry.first, entry.second, false, true, allocator);
  }
}

void AnyToJsonMember(rapidjson::Value& object, const std::string& key,
                     const Poco::Any& value, Allocator& allocator) {
  AddMember(object, key, value, false, false, allocator);
}

void SetRequestSeq(MivoLogRequestMap& map, uint32_t seq) {
  map["seq"] = static_cast<unsigned>(seq);
}

std::string RequestMapToJsonText(const MivoLogRequestMap& map) {
  rapidjson::Document document(rapidjson::kObjectType);
  // An empty map passes, 0 of 0 entries, and gives "{}"; empty text therefore means failure alone.
  if (!AnyMapToJson(document, map, document.GetAllocator())) {
    return std::string();
  }
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

MivoLogEnvelope::MivoLogEnvelope(const mivo::strutf8& key,
                                 const mivo::strutf8& iv)
    : key_(key), iv_(iv) {}

mivo::strutf8 MivoLogEnvelope::EncryptRequestBody(
    const MivoLogRequestMap& map) const {
  const std::string json = RequestMapToJsonText(map);
  if (json.empty()) return mivo::strutf8();
  mivo::strutf8 plain;
  plain.assign(json.data(), static_cast<int>(json.size()));
  UTILS::AesContext context;
  context.SetPadding(UTILS::kAesPaddingPkcs7);
  const mivo::strutf8 cipher =
      UTILS::AesEncryptString(context, plain, key_, iv_);
  // Padding turns even the two bytes of "{}" into a full block, so an empty cipher text can only
  // be a failure.
  if (cipher.empty()) return mivo::strutf8();
  mivo::strutf8 body("{\"s\":\"");
  // For {"v":5}, 7 bytes are padded to 16, become 32 hex digits and make a body of 40 characters.
  body += UTILS::HexEncode(cipher.data(), cipher.length());
  body += "\"}";
  return body;
}

bool MivoLogEnvelope::DecryptResponseBody(const mivo::strutf8& answer,
                                          mivo::strutf8& out) const {
  // Set before parsing, so the early returns below leave the answer itself in out.
  out = answer;
  UTILS::JsonNode node;
  if (!node.ParseReply(answer.c_str()) || !node.HasMember("s")) return false;
  mivo::strutf8 hex = node.GetMember("s").AsString();
  if (hex.empty()) return true;
  const mivo::stream bytes = UTILS::HexDecode(hex);
  if (bytes.length() == 0) {
    out = mivo::strutf8();
    return false;
  }
  mivo::strutf8 cipher;
  cipher.assign(bytes.data(), static_cast<int>(bytes.length()));
  UTILS::AesContext context;
  context.SetPadding(UTILS::kAesPaddingPkcs7);
  out = UTILS::AesDecryptString(context, cipher, key_, iv_);
  // An inner text that decrypts to nothing is reported like a failed decryption.
  return !out.empty();
}

}  // namespace LOGGER
}  // namespace MIVO
