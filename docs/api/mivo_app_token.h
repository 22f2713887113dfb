// Application tokens of mivo_docs_init_with_token: hexadecimal text of one
// or more RSA blocks, each the application's JSON {"app_id", "app_signature"}
// encrypted with the issuer's private key under PKCS #1 v1.5 type-2 padding.
// The public key comes from the deployment configuration as a scrambled key
// record (16-bit little-endian bit count, then modulus and exponent as
// 352-byte big-endian numbers).
//
// No shared state: callable on any thread. Nothing secret is logged: neither
// the decrypted text nor the signature, only their lengths.
#ifndef MIVO_DOCS_API_MIVO_APP_TOKEN_H_
#define MIVO_DOCS_API_MIVO_APP_TOKEN_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// Size of the key record and of each of its two numbers.
constexpr u32 kTokenKeyRecordSize = 706;
constexpr u32 kTokenKeyNumberSize = 352;
// Longest signature the library takes (the init signature area).
constexpr u32 kMaxAppSignLength = 1024;

// Byte i of the result = blob[i] ^ key[i % 4]; "" for a key that is not 4
// characters long.
std::string UnscrambleKeyBlob(const char* blob, u32 length,
                              const std::string& key);

// Decrypts with the deployment's key. True when the token gave an
// application id and a non-empty signature of at most kMaxAppSignLength
// bytes; appId is also set when only the signature is missing.
bool DecryptAppInfo(const std::string& token, u32& appId, std::string& sign);

// The same with an explicit key record (unscrambled).
bool DecryptAppInfoWithKey(const std::string& token,
                           const std::string& keyRecord, u32& appId,
                           std::string& sign);

// The data of one type-2 padded block (00 02 PS 00 data, PS at least 8
// non-zero bytes); false when the block does not carry that padding.
bool RemoveType2Padding(const std::string& block, std::string* data);

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_APP_TOKEN_H_
