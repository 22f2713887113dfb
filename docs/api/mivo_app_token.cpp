/*
 * Turns a hexadecimal token into an application id and a signature. DecryptAppInfo unscrambles the
 * configured key record and passes it to DecryptAppInfoWithKey, which builds an OpenSSL public key
 * from it, opens the token block by block, strips the padding of each block and joins the pieces
 * into one JSON text. A bad key, bad hex or a bad block does not return at once: it leaves the
 * text empty or cut short, and the JSON checks decide on what was gathered.
 */
#include "docs/api/mivo_app_token.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <string.h>

#include <memory>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"
#include "utils/mivoencode.h"
#include "utils/mivojson.h"

namespace MIVO {
namespace {

constexpr size_t kMinPaddingLength = 8;

// These deleters let unique_ptr release the OpenSSL objects on every early return below.
struct PkeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct PkeyCtxFree {
  void operator()(EVP_PKEY_CTX* ctx) const { EVP_PKEY_CTX_free(ctx); }
};
struct BnFree {
  void operator()(BIGNUM* bn) const { BN_free(bn); }
};
struct BldFree {
  void operator()(OSSL_PARAM_BLD* bld) const { OSSL_PARAM_BLD_free(bld); }
};
struct ParamFree {
  void operator()(OSSL_PARAM* params) const { OSSL_PARAM_free(params); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using PkeyCtx = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;

// The RSA public key of a key record, and its block length in bytes.
Pkey KeyFromRecord(const std::string& record, size_t* blockLength) {
  // The exact size keeps the fixed offsets below in bounds: 2 + 352 + 352 = 706.
  if (record.size() != kTokenKeyRecordSize) return nullptr;
  const u8* bytes = reinterpret_cast<const u8*>(record.data());
  // Low byte first: the bytes 00 04 give 0x0400 = 1024 bits.
  const unsigned bits = bytes[0] | (bytes[1] << 8);
  if (bits < 512 || bits > kTokenKeyNumberSize * 8) return nullptr;
  std::unique_ptr<BIGNUM, BnFree> n(
      BN_bin2bn(bytes + 2, kTokenKeyNumberSize, nullptr));
  std::unique_ptr<BIGNUM, BnFree> e(
      BN_bin2bn(bytes + 2 + kTokenKeyNumberSize, kTokenKeyNumberSize, nullptr));
  // The stated bit count must be the modulus's real one, because the block length is derived from
  // it (1024 bits give 128 bytes). A zero modulus has 0 bits and fails here too.
  if (!n || !e || BN_is_zero(e.get()) ||
      static_cast<unsigned>(BN_num_bits(n.get())) != bits) {
    return nullptr;
  }
  std::unique_ptr<OSSL_PARAM_BLD, BldFree> builder(OSSL_PARAM_BLD_new());
  if (!builder ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) ||
      !OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get())) {
    return nullptr;
  }
  // The builder refers to n and e until this call copies them, so both must still be alive here.
  std::unique_ptr<OSSL_PARAM, ParamFree> params(
      OSSL_PARAM_BLD_to_param(builder.get()));
  PkeyCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) <= 0 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) <=
          0) {
    return nullptr;
  }
  *blockLength = (bits + 7) / 8;
  return Pkey(key);
}

// The raw public-key operation on one block (c^e mod n), no padding check.
bool PublicRaw(EVP_PKEY* key, const std::string& block, std::string* out) {
  // Verify-recover is OpenSSL's public-key direction for data made with the private key. Its own
  // PKCS #1 mode expects type-1 padding, so the padding is left in place for RemoveType2Padding.
  PkeyCtx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx || EVP_PKEY_verify_recover_init(ctx.get()) <= 0 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) <= 0) {
    return false;
  }
  size_t length = 0;
  const u8* in = reinterpret_cast<const u8*>(block.data());
  // With a null output the call only reports the room needed; the second call writes the bytes and
  // the real length.
  if (EVP_PKEY_verify_recover(ctx.get(), nullptr, &length, in, block.size()) <=
      0) {
    return false;
  }
  std::string result(length, '\0');
  if (EVP_PKEY_verify_recover(ctx.get(), reinterpret_cast<u8*>(&result[0]),
                              &length, in, block.size()) <= 0) {
    return false;
  }
  result.resize(length);
  // The result is the number's big-endian bytes; put back leading zeros.
  if (result.size() < block.size()) {
    // RemoveType2Padding expects the 00 at index 0, so a 127-byte result of a 128-byte block gets
    // one zero in front.
    result.insert(0, block.size() - result.size(), '\0');
  }
  out->swap(result);
  return true;
}

}  // namespace

// XOR undoes itself, so the same call scrambles and unscrambles. An empty result is refused later
// by KeyFromRecord's size check.
std::string UnscrambleKeyBlob(const char* blob, u32 length,
                              const std::string& key) {
  if (blob == nullptr || key.size() != 4) return std::string();
  std::string record(blob, length);
  for (u32 i = 0; i < length; ++i) record[i] ^= key[i % 4];
  return record;
}

bool RemoveType2Padding(const std::string& block, std::string* data) {
  // The least block is 11 bytes: two header bytes, eight of padding and the separator, with empty
  // data.
  if (block.size() < 3 + kMinPaddingLength || block[0] != 0 ||
      block[1] != 2) {
    return false;
  }
  // The search skips the header, whose first byte is itself zero. The first zero after it ends the
  // padding, so later zeros belong to the data. A separator at index 10 means 8 padding bytes,
  // just enough.
  const size_t separator = block.find('\0', 2);
  if (separator == std::string::npos || separator - 2 < kMinPaddingLength) {
    return false;
  }
  *data = block.substr(separator + 1);
  return true;
}

bool DecryptAppInfoWithKey(const std::string& token,
                           const std::string& keyRecord, u32& appId,
                           std::string& sign) {
  size_t blockLength = 0;
  const Pkey key = KeyFromRecord(keyRecord, &blockLength);
  std::string bytes;
  // The token ends at its first NUL, as a C string would; without one the whole text is taken.
  const std::string hex = token.substr(0, token.find('\0'));
  // Clearing drops partly decoded bytes, so the block loop does not run and the empty text is
  // refused as JSON.
  if (!UTILS::HexDecodeStrict(hex, &bytes)) bytes.clear();

  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "start decrypt token");
  std::string text;
  if (key) {
    // A last block shorter than the key is not a block: it is left out.
    for (size_t at = 0; at + blockLength <= bytes.size(); at += blockLength) {
      std::string block;
      std::string data;
      if (!PublicRaw(key.get(), bytes.substr(at, blockLength), &block) ||
          !RemoveType2Padding(block, &data)) {
        // Text from earlier blocks is kept and still goes to the parser.
        break;
      }
      // A block may end in the middle of a JSON value, so parsing waits until all pieces are
      // joined.
      text += data;
    }
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "decrypt token end");

  UTILS::JsonNode json;
  // The parser sees the text only up to its first NUL; comparing the lengths refuses text that
  // continues after one.
  if (!json.Parse(text.c_str()) || text.size() != strlen(text.c_str())) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "json of room token string: (%u bytes) is invalid",
                  static_cast<unsigned>(text.size()));
    return false;
  }
  if (!json.HasMember("app_id")) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "json of decrypted token string : (%u bytes) is lost "
                  "app_id, current app id : %u",
                  static_cast<unsigned>(text.size()), appId);
    return false;
  }
  // The caller's id is replaced before the signature is checked, while sign changes only on
  // success.
  appId = json.GetMember("app_id").AsUInt();
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "force app id : %u from room token",
                appId);
  const std::string signText = json.GetMember("app_signature").AsStdString();
  std::string signBytes;
  // The limit counts decoded bytes: 2048 hex digits give 1024 bytes and pass. The sizes logged
  // below count digits.
  if (signText.empty() || !UTILS::HexDecodeStrict(signText, &signBytes) ||
      signBytes.empty() || signBytes.size() > kMaxAppSignLength) {
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "lost sign, size: %u",
                  static_cast<unsigned>(signText.size()));
    return false;
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "sign size : %u",
                static_cast<unsigned>(signText.size()));
  sign.swap(signBytes);
  return true;
}

bool DecryptAppInfo(const std::string& token, u32& appId, std::string& sign) {
  const CONFIG::Deployment& config = CONFIG::GetDeployment();
  const std::string record =
      UnscrambleKeyBlob(config.token_key_blob.data(),
                        static_cast<u32>(config.token_key_blob.size()),
                        config.token_key_scramble);
  return DecryptAppInfoWithKey(token, record, appId, sign);
}

}  // namespace MIVO
