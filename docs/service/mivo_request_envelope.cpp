/*
 * Turns request parameters into JSON, encrypts the text into a request body and opens the replies.
 * BuildReqBody builds a document through ParamsToJson and hands it to BuildReqFromJson, which
 * serializes it, encrypts it and puts the hex cipher under "s". DecodeRespBody goes the opposite
 * way with the key pair that the body type selects, so both directions have to use the same type.
 * Keys are read from the deployment on each call and no state is kept here.
 */
#include "docs/service/mivo_request_envelope.h"

#include <string.h>

#include <typeinfo>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "rapidjson/stringbuffer.h"
#include "rapidjson/writer.h"
#include "utils/mivoaes.h"
#include "utils/mivoencode.h"
#include "utils/mivohash.h"
#include "utils/mivojson.h"

namespace MIVO {

const int32_t DocServiceBodyType = kBodyTypeKeyPair1;

// Order counts: a name inserted in the middle shifts the index of each later one, and an
// initializer with fewer than 40 names still compiles, with null pointers at the end.
const char* const DocServiceKeys[40] = {
    "app_id",        "timestamp",        "version",
    "device_id",     "platform",         "user_id",
    "sign",          "doc_token",        "sfs_token",
    "file_name",     "file_hash",        "file_type",
    "file_size",     "width",            "height",
    "file_urls",     "page_count",       "expect_file_type",
    "task_id",       "export_high_quality_images",
    "status",        "est_cvt_time",     "oss",
    "sfs",           "file_id",          "access_token",
    "thumbnail",     "split_file_list",  "split_data",
    "page_data",     "query_interval",   "encrypt_data",
    "content_size",  "method",           "original_file_urls",
    "expired_timestamp", "notes",        "auth_key",
    "thumbnails",    "cdn_hosts",
};

namespace {

using Allocator = rapidjson::Document::AllocatorType;

constexpr size_t kKeyLength = 16;
constexpr size_t kBlock = 16;

template <typename T>
const T* Held(const Poco::Any& value) {
  // The match is on the exact type, without conversions: a value stored as const char* or double
  // matches no branch of ToJsonValue, and its entry is left out.
  return value.type() == typeid(T) ? Poco::AnyCast<T>(&value) : nullptr;
}

// One member per entry of a map (key order) or a list of pairs (list
// order).
template <typename Entries>
void AddMembers(rapidjson::Value& object, const Entries& entries,
                bool allowLists, Allocator& allocator);

// The JSON value of one entry; false when its kind gives no member.
bool ToJsonValue(const Poco::Any& value, bool allowLists,
                 rapidjson::Value& out, Allocator& allocator) {
  if (value.empty()) return false;
  if (const int32_t* v = Held<int32_t>(value)) {
    out.SetInt(*v);
  } else if (const uint32_t* v = Held<uint32_t>(value)) {
    out.SetUint(*v);
  } else if (const uint64_t* v = Held<uint64_t>(value)) {
    out.SetUint64(*v);
  } else if (const unsigned long long* v =  // NOLINT: the other 64-bit name
                 Held<unsigned long long>(value)) {
    out.SetUint64(*v);
  } else if (const bool* v = Held<bool>(value)) {
    out.SetBool(*v);
  } else if (const std::string* v = Held<std::string>(value)) {
    // The allocator overload copies the characters, so the document stays valid after the
    // parameters are gone.
    out.SetString(v->data(), static_cast<rapidjson::SizeType>(v->size()),
                  allocator);
  } else if (const RequestParamsList* v = Held<RequestParamsList>(value)) {
    // Elements of a list are converted with allowLists false, which limits nesting to one level:
    // {"a":[{"b":[...],"c":1}]} comes out as {"a":[{"c":1}]}.
    if (!allowLists) return false;
    out.SetArray();
    for (const RequestParams& element : *v) {
      rapidjson::Value object(rapidjson::kObjectType);
      AddMembers(object, element, false, allocator);
      out.PushBack(object, allocator);
    }
  } else {
    return false;
  }
  return true;
}

template <typename Entries>
void AddMembers(rapidjson::Value& object, const Entries& entries,
                bool allowLists, Allocator& allocator) {
  for (const auto& entry : entries) {
    rapidjson::Value value;
    // An entry without a JSON form is skipped silently; the remaining entries are still written.
    if (!ToJsonValue(entry.second, allowLists, value, allocator)) continue;
    rapidjson::Value name(entry.first.data(),
                          static_cast<rapidjson::SizeType>(entry.first.size()),
                          allocator);
    // AddMember does not look for an existing name, so a list of pairs that repeats a name
    // produces both members.
    object.AddMember(name, value, allocator);
  }
}

// The key and IV of an encrypted body type; false for any other type.
bool KeyPair(int32_t bodyType, const std::string** key,
             const std::string** iv) {
  // The pointers handed out refer to the deployment's own strings, not to copies. For any other
  // body type they are left untouched.
  const CONFIG::Deployment& deployment = CONFIG::GetDeployment();
  if (bodyType == kBodyTypeKeyPair1) {
    *key = &deployment.request_key_1;
    *iv = &deployment.request_iv_1;
    return true;
  }
  if (bodyType == kBodyTypeKeyPair2) {
    *key = &deployment.request_key_2;
    *iv = &deployment.request_iv_2;
    return true;
  }
  return false;
}

// Must hold before DecodeRespBody decrypts: it reads 16 bytes from each string through raw
// pointers, and a shorter one would be read past its end.
bool UsableKeyPair(const std::string& key, const std::string& iv) {
  return key.size() == kKeyLength && iv.size() == kKeyLength;
}

}  // namespace

rapidjson::Document ParamsToJson(const RequestParams& params) {
  rapidjson::Document document;
  document.SetObject();
  AddMembers(document, params, true, document.GetAllocator());
  return document;
}

mivo::strutf8 BuildReqFromJson(const rapidjson::Document& document,
                               bool logPlain, int32_t bodyType) {
  const std::string json = JsonDocumentText(document);
  // Despite the flag's name only the length is logged, not the text.
  if (logPlain) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "json length: %zu", json.size());
  }
  const std::string* key = nullptr;
  const std::string* iv = nullptr;
  // A body type without a key pair is sent as the bare JSON text, with no "s" wrapper.
  if (!KeyPair(bodyType, &key, &iv)) {
    return mivo::strutf8(json.data(), static_cast<int>(json.size()));
  }
  // Failures are reported as an empty string. Serialized JSON has at least one character, so an
  // empty result cannot be mistaken for a body.
  if (!UsableKeyPair(*key, *iv)) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal,
                  "key material of body type %d is not 16 bytes", bodyType);
    return mivo::strutf8();
  }
  UTILS::AesContext context;
  context.SetPadding(UTILS::kAesPaddingPkcs7);
  const mivo::strutf8 cipher = UTILS::AesEncryptString(
      context, mivo::strutf8(json.data(), static_cast<int>(json.size())),
      mivo::strutf8(key->data(), static_cast<int>(key->size())),
      mivo::strutf8(iv->data(), static_cast<int>(iv->size())));
  if (cipher.length() == 0) return mivo::strutf8();
  // Hex digits need no JSON escaping, so plain concatenation is enough. For example, 20 bytes of
  // JSON are padded to 32, become 64 hex digits and give an envelope of 72 characters.
  std::string envelope = "{\"s\":\"";
  envelope += UTILS::HexEncode(cipher.data(), cipher.length()).c_str();
  envelope += "\"}";
  return mivo::strutf8(envelope.data(), static_cast<int>(envelope.size()));
}

mivo::strutf8 BuildReqBody(const RequestParams& params, bool logPlain,
                           int32_t bodyType) {
  // No parameters means no body at all, whereas parameters whose kinds are all unsupported still
  // give an envelope around "{}".
  if (params.empty()) return mivo::strutf8();
  return BuildReqFromJson(ParamsToJson(params), logPlain, bodyType);
}

bool DecodeRespBody(const std::string& reply, std::string& text,
                    int32_t bodyType) {
  // On most failures `text` therefore still holds the raw reply, so callers have to check the
  // return value before using it.
  text = reply;
  if (bodyType == kBodyTypePlain) return true;
  UTILS::JsonNode root;
  if (!root.ParseReply(reply.c_str())) return false;
  const UTILS::JsonNode sealed = root.GetMember("s");
  const std::string hex = sealed.AsStdString();
  if (hex.empty()) return true;  // plain JSON reply

  const std::string* key = nullptr;
  const std::string* iv = nullptr;
  if (!KeyPair(bodyType, &key, &iv) || !UsableKeyPair(*key, *iv)) {
    return false;
  }
  std::string cipher;
  // CBC works on whole blocks: 64 hex digits give 32 bytes and pass, while 66 give 33 and are
  // rejected before decryption.
  if (!UTILS::HexDecodeStrict(hex, &cipher) || cipher.empty() ||
      cipher.size() % kBlock != 0) {
    return false;
  }
  std::string plain(cipher.size(), '\0');
  u8 ivBytes[kBlock];
  // Decryption gets a local copy, so the deployment's IV stays as it is whatever happens to the
  // argument.
  memcpy(ivBytes, iv->data(), kBlock);
  if (!UTILS::AesCbcDecrypt(reinterpret_cast<const u8*>(cipher.data()),
                            cipher.size(), reinterpret_cast<u8*>(&plain[0]),
                            reinterpret_cast<const u8*>(key->data()), 128,
                            ivBytes)) {
    return false;
  }
  // The last byte gives the number of padding bytes: with 32 bytes decrypted and a last byte of
  // 12, 20 remain.
  const size_t pad = static_cast<u8>(plain.back());
  if (plain.size() >= pad) plain.resize(plain.size() - pad);
  // Cuts at the first zero byte. "{}" followed by 14 zero bytes has a last byte of 0, so nothing
  // is removed above and this step leaves the 2 characters.
  plain.resize(strnlen(plain.c_str(), plain.size()));
  text = plain;
  // An empty result counts as failure, and `text` is then empty instead of holding the reply.
  // Whether the decrypted text is JSON is left to the caller.
  return !text.empty();
}

// ---- helpers that no request of the document service uses ----

std::string ParamsToJsonText(const RequestParams& params) {
  if (params.empty()) return std::string();
  return JsonDocumentText(ParamsToJson(params));
}

// Members keep the order of the list, unlike the map overload, which writes them in key order.
std::string ParamsToJsonText(const RequestParamPairs& pairs) {
  if (pairs.empty()) return std::string();
  rapidjson::Document document;
  document.SetObject();
  AddMembers(document, pairs, true, document.GetAllocator());
  return JsonDocumentText(document);
}

std::string JsonDocumentText(const rapidjson::Document& document) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> writer(buffer);
  document.Accept(writer);
  return std::string(buffer.GetString(), buffer.GetSize());
}

mivo::strutf8 BuildReqFromJson(const rapidjson::Document& document,
                               bool wrapAsJson, const char* tag) {
  const std::string json = JsonDocumentText(document);
  // The text may hold secrets: its length stands in for it.
  MIVO_DOCS_LOG(kDocsLogDebug, kLogLocal, "[%s]: json length: %zu",
                tag != nullptr ? tag : "BuildReqFromJson", json.size());
  // This overload uses a key of its own and a different padding, so its output is not
  // interchangeable with that of the body type overload.
  const std::string& key = CONFIG::GetDeployment().envelope_key;
  if (key.size() != kKeyLength) {
    MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "envelope key is not 16 bytes");
    return mivo::strutf8();
  }
  UTILS::AesContext context;
  context.SetPadding(UTILS::kAesPaddingBlanks);
  const mivo::strutf8 keyText(key.data(), static_cast<int>(key.size()));
  // The same 16 bytes serve as key and IV.
  const mivo::strutf8 cipher = UTILS::AesEncryptString(
      context, mivo::strutf8(json.data(), static_cast<int>(json.size())),
      keyText, keyText);
  if (cipher.length() == 0) return mivo::strutf8();
  const std::string hex =
      UTILS::HexEncode(cipher.data(), cipher.length()).c_str();
  // The unwrapped form reads as a form field; hex digits need no URL escaping there.
  const std::string body =
      wrapAsJson ? "{\"s\":\"" + hex + "\"}" : "s=" + hex;
  return mivo::strutf8(body.data(), static_cast<int>(body.size()));
}

std::string BuildParamsDigest(uint64_t a, uint32_t b,
                              const uint8_t value[16]) {
  // `b` comes before `a`, and `value` enters as hex text, not raw bytes: a = 5 and b = 12 give
  // "125" plus 32 digits, 35 characters to hash. `value` must point to 16 readable bytes, since
  // the parameter's array bound is not enforced.
  std::string text = std::to_string(b) + std::to_string(a);
  text += UTILS::HexEncode(value, 16).c_str();
  u8 digest[16];
  UTILS::Md5Digest(digest, text.data(), static_cast<u32>(text.size()));
  return UTILS::HexEncode(digest, sizeof(digest)).c_str();
}

std::string BuildUserAgent(const std::string& version) {
  return "Mozilla/4.0 (compatible; MIVO 2.0 WIN32 " + version + ";)";
}

}  // namespace MIVO
