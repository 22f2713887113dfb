/*
 * Turns small texts into framed, AES-CBC encrypted files and back, and keeps the plain text of
 * saved and loaded paths in memory. A save fills the cache first and then encodes the text and
 * replaces the file, at once or through the scheduler; a load asks the cache first and reads and
 * decodes the file only on a miss. Encoding and decoding take key, IV and wrap rule from the same
 * two helpers, so the two directions must be changed together. The mutex guards the cache alone
 * and is not held during file or cipher work.
 */
#include "docs/api/mivo_local_storage.h"

#include <string.h>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "docs/content/mivo_file_replace.h"
#include "utils/mivoaes.h"
#include "utils/mivoencode.h"
#include "utils/mivohash.h"
#include "xplatform/common/mivofile.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace {

const char kHeadMarker[] = "ovim";
const char kTailMarker[] = "mivo";
// Must equal the length of both markers, since DecodeContent cuts this many bytes off either end.
constexpr size_t kMarkerLength = 4;
constexpr size_t kDigestTextLength = 32;
constexpr size_t kBlock = 16;

std::string HexText(const void* data, size_t length) {
  const mivo::strutf8 hex = UTILS::HexEncode(data, static_cast<u32>(length));
  return std::string(hex.c_str(), hex.length());
}

void Md5Of(const std::string& text, u8 out[16]) {
  UTILS::Md5Digest(out, text.data(), static_cast<u32>(text.size()));
}

// Describes how texts are wrapped for one id number. Wrap and Unwrap need equal rules: the stored
// form does not say whether a check text is present, so the reader works that out from the rule
// and the length of the text.
struct WrapRule {
  std::string head;   // H
  std::string tail;   // T
  std::string check;  // check text of N
  size_t insert_at;   // P
  size_t threshold;   // L
};

WrapRule RuleFor(u32 idNumber) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  WrapRule rule;
  rule.head = Md5Hex(config.content_head_word);
  rule.tail = Md5Hex(config.content_tail_word);
  rule.check = Md5Hex(std::to_string(idNumber));
  // A modulus of 0 would divide by zero, so it gives position 0, which stands for no check text.
  // An id that is a multiple of the modulus ends there too. With a modulus of 7, id 12345 gives
  // position 4.
  rule.insert_at =
      config.content_modulus == 0 ? 0 : idNumber % config.content_modulus;
  rule.threshold = config.content_threshold;
  return rule;
}

std::string Wrap(const std::string& content, const WrapRule& rule) {
  std::string wrapped = rule.head;
  // The content must be longer than the insert position, so at least one byte follows the check
  // text. Unwrap counts on that when it refuses an empty rest.
  if (rule.insert_at != 0 && content.size() > rule.threshold &&
      content.size() > rule.insert_at) {
    wrapped.append(content, 0, rule.insert_at);
    wrapped += rule.check;
    wrapped.append(content, rule.insert_at, std::string::npos);
  } else {
    wrapped += content;
  }
  wrapped += rule.tail;
  return wrapped;
}

bool Unwrap(const std::string& text, const WrapRule& rule, std::string* out) {
  if (text.compare(0, rule.head.size(), rule.head) != 0) return false;
  // The last match counts, because the content may itself contain the tail text and blank padding
  // may still follow the tail.
  const size_t tail = text.rfind(rule.tail);
  if (tail == std::string::npos) return false;
  const size_t p = rule.insert_at;
  // With a check text, content of n bytes is wrapped to 96 + n, which is above 96 + threshold once
  // n passes the threshold. Content at the threshold gives 64 + threshold, and up to 16 blanks of
  // padding make that 80 + threshold at most, so it takes the plain path below.
  if (p != 0 && text.size() > 3 * kDigestTextLength + rule.threshold) {
    const size_t checkAt = kDigestTextLength + p;
    const size_t restAt = 2 * kDigestTextLength + p;
    // Both values are unsigned, so without this test the length tail - restAt could wrap around.
    if (tail <= restAt) return false;
    if (text.compare(checkAt, kDigestTextLength, rule.check) != 0) return false;
    *out = text.substr(kDigestTextLength, p) + text.substr(restAt, tail - restAt);
    return true;
  }
  // Wrapped empty content has its tail at exactly 32, so it is refused and a successful unwrap
  // yields at least one byte.
  if (tail <= kDigestTextLength) return false;
  *out = text.substr(kDigestTextLength, tail - kDigestTextLength);
  return true;
}

}  // namespace

void Md5Hex(const mivo::strutf8& text, mivo::strutf8& out) {
  u8 digest[16];
  UTILS::Md5Digest(digest, text.data() ? text.data() : "", text.length());
  out.append(HexText(digest, sizeof(digest)).c_str());
}

std::string Md5Hex(const std::string& text) {
  u8 digest[16];
  Md5Of(text, digest);
  return HexText(digest, sizeof(digest));
}

MivoLocalStorage::MivoLocalStorage(const mivo::strutf8& basePath,
                                   IdentitySource identity,
                                   WriteScheduler scheduler)
    : base_path_(basePath),
      identity_(std::move(identity)),
      scheduler_(std::move(scheduler)) {}

// The key is the MD5 of the hex text of the secret bytes, not of the bytes themselves, and the IV
// is the MD5 of the id in decimal digits. On false the callers return without touching their
// output.
bool MivoLocalStorage::BuildKeys(bool withAppKey, Keys* keys) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  std::string keyText;
  if (withAppKey) {
    // The identity is fetched on each call, so a changed id or signature counts from the next
    // encode or decode. Without a source the signature is empty and the size test refuses it.
    const Identity identity = identity_ ? identity_() : Identity();
    // The key is made from the first 32 signature bytes; a shorter
    // signature would mean reading past it, so it gives no key at all.
    if (identity.sign.size() < 32) return false;
    keys->id_number = identity.app_id;
    keyText = HexText(identity.sign.data(), 32);
  } else {
    if (config.content_key_table.size() != 32) return false;
    keys->id_number = config.content_default_id;
    // Only bytes 16 to 31 of the table enter the key.
    keyText = HexText(config.content_key_table.data() + 16, 16);
  }
  Md5Of(keyText, keys->key);
  Md5Of(std::to_string(keys->id_number), keys->iv);
  return true;
}

void MivoLocalStorage::EncodeContent(const mivo::strutf8& content,
                                     mivo::strutf8& out, bool withAppKey) {
  Keys keys;
  if (!BuildKeys(withAppKey, &keys)) return;
  std::string plain = Wrap(std::string(content.c_str(), content.length()),
                           RuleFor(keys.id_number));
  // The padding is 1 to 16 bytes long: a 65-byte text gets 15 and ends at 80, while a text that
  // already fills its last block gets a whole block more.
  const size_t pad = kBlock - plain.size() % kBlock;
  plain.append(pad, withAppKey ? static_cast<char>(pad) : ' ');
  std::string cipher(plain.size(), '\0');
  if (!UTILS::AesCbcEncrypt(reinterpret_cast<const u8*>(plain.data()),
                            plain.size(), reinterpret_cast<u8*>(&cipher[0]),
                            keys.key, 128, keys.iv) ||
      cipher.empty()) {
    return;
  }
  std::string stored = kHeadMarker;
  stored += withAppKey ? HexText(cipher.data(), cipher.size()) : cipher;
  stored += kTailMarker;
  // The length is passed along because raw cipher bytes may contain zeros.
  out.assign(stored.data(), static_cast<int>(stored.size()));
}

void MivoLocalStorage::DecodeContent(const mivo::strutf8& stored,
                                     mivo::strutf8& out, bool withAppKey) {
  Keys keys;
  if (!BuildKeys(withAppKey, &keys)) return;
  const std::string text(stored.c_str(), stored.length());
  // The length test keeps the markers from overlapping and the subtraction below from going under
  // zero. A bare "ovimmivo" passes, but its empty body is refused further down.
  if (text.size() < 2 * kMarkerLength ||
      text.compare(0, kMarkerLength, kHeadMarker) != 0 ||
      text.compare(text.size() - kMarkerLength, kMarkerLength, kTailMarker) !=
          0) {
    return;
  }
  std::string body =
      text.substr(kMarkerLength, text.size() - 2 * kMarkerLength);
  if (withAppKey && !UTILS::HexDecodeStrict(body, &body)) return;
  if (body.empty() || body.size() % kBlock != 0) return;
  std::string plain(body.size(), '\0');
  if (!UTILS::AesCbcDecrypt(reinterpret_cast<const u8*>(body.data()),
                            body.size(), reinterpret_cast<u8*>(&plain[0]),
                            keys.key, 128, keys.iv)) {
    return;
  }
  // Blank padding needs no stripping, since Unwrap drops whatever follows the tail.
  if (withAppKey) {
    UTILS::AesStripPadding(plain);
    if (plain.empty()) return;
  }
  std::string content;
  if (!Unwrap(plain, RuleFor(keys.id_number), &content)) return;
  out.assign(content.data(), static_cast<int>(content.size()));
}

bool MivoLocalStorage::LoadContent(const mivo::strutf8& path,
                                   mivo::strutf8& out, bool withAppKey) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "enter. filepath: %s",
                path.c_str());
  if (path.empty()) return false;
  const std::string key(path.c_str(), path.length());
  {
    // The lookup goes by path alone; the mode matters only when the file has to be read.
    std::lock_guard<std::mutex> hold(lock_);
    auto found = cache_.find(key);
    if (found != cache_.end()) {
      MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "get %s from cache",
                    path.c_str());
      out.assign(found->second.data(), static_cast<int>(found->second.size()));
      return true;
    }
  }
  const u64 started = mivo_tick64();
  mivo::io::CFile file;
  if (!file.Open(path.c_str(), "rb")) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal, "read %s FAILD", path.c_str());
    return false;
  }
  const int64 size = file.GetSize();
  if (size < 1 || size >= kLocalContentLimit) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal, "file to large, is not illeagle");
    file.Close();
    return false;
  }
  std::string raw(static_cast<size_t>(size), '\0');
  const int64 read = file.Read(&raw[0], size);
  file.Close();
  if (read <= 0) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "read local pattern file %s size zero", path.c_str());
    return false;
  }
  raw.resize(static_cast<size_t>(read));
  const u64 readDone = mivo_tick64();
  mivo::strutf8 decoded;
  DecodeContent(mivo::strutf8(raw.data(), static_cast<int>(raw.size())),
                decoded, withAppKey);
  // DecodeContent leaves its output alone on failure and never succeeds with empty text, so empty
  // here means refused. Nothing is cached in that case.
  if (decoded.empty()) return false;
  const u64 decodeDone = mivo_tick64();
  {
    std::lock_guard<std::mutex> hold(lock_);
    cache_[key] = std::string(decoded.c_str(), decoded.length());
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                "read %s success, size: %u, consume time read: %llu ms, "
                "decrypt: %llu, total: %llu ms",
                path.c_str(), decoded.length(),
                static_cast<unsigned long long>(readDone - started),
                static_cast<unsigned long long>(decodeDone - readDone),
                static_cast<unsigned long long>(decodeDone - started));
  out = decoded;
  return true;
}

bool MivoLocalStorage::SaveContent(const mivo::strutf8& content,
                                   const mivo::strutf8& path,
                                   bool withAppKey) {
  if (path.length() < 32) return false;
  std::string text(content.c_str(), content.length());
  std::string file(path.c_str(), path.length());
  {
    // Caching comes before the write, so a load right after the save gets the new text while the
    // file is still old or missing.
    std::lock_guard<std::mutex> hold(lock_);
    cache_[file] = text;
  }
  if (!scheduler_) return WriteFile(text, file, withAppKey);
  // The job may run after this call has returned, so it holds copies of the texts. It also holds
  // this object's pointer, so the storage must outlive its queued jobs. The result of a queued
  // write does not reach the caller.
  scheduler_([this, text, file, withAppKey] {
    WriteFile(text, file, withAppKey);
  });
  return true;
}

bool MivoLocalStorage::WriteFile(const std::string& content,
                                 const std::string& path, bool withAppKey) {
  FormatDocsLog(kDocsLogNotice, "operator ()", __LINE__, kLogLocal,
                "%s, content size: %u", path.c_str(),
                static_cast<unsigned>(content.size()));
  // An existing file stays untouched in both cases. The longest content that gets written is
  // 1048575 bytes.
  if (content.empty() || content.size() >= kLocalContentLimit) return true;
  mivo::strutf8 stored;
  EncodeContent(mivo::strutf8(content.data(), static_cast<int>(content.size())),
                stored, withAppKey);
  // Stopping here when no key could be made keeps the old file from being replaced by an empty
  // one.
  if (stored.empty()) return false;
  if (!ReplaceFileWhole(path, stored.data(), stored.length())) {
    MIVO_DOCS_LOG(kDocsLogWarning, kLogLocal, "write local pattern file error");
    return false;
  }
  return true;
}

}  // namespace MIVO
