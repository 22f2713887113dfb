// AES-CBC / ECB string encryption with PKCS#7 or blank padding, and the
// block-level modes beneath it (CBC, ECB, CBC-MAC, CTR, CCM).
//
// Keys are the bytes of the key argument and must be 16, 24 or 32 bytes long
// (AES-128, -192, -256); any other length is refused and the operation gives
// its empty result. An IV that is not exactly 16 bytes long means 16 zero
// bytes. The operations keep no state outside the caller's context and
// output, so threads may use them at once with their own contexts.
#ifndef MIVO_UTILS_MIVOAES_H_
#define MIVO_UTILS_MIVOAES_H_

#include <stddef.h>

#include <string>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace UTILS {

enum : int32_t {
  kAesPaddingBlanks = 0,  // pad with 0x20 on encryption, keep it on decryption
  kAesPaddingPkcs7 = 1,   // PKCS#7 on encryption, strict removal on decryption
};

// The per-operation record a caller creates on its stack. Each string
// operation copies its key and IV in before it works.
struct AesContext {
  u8 key[32] = {};
  u32 key_length = 0;
  u8 iv[16] = {};
  int32_t padding = kAesPaddingBlanks;

  void SetPadding(int32_t flag) { padding = flag; }
  // Copies the key bytes (at most 32) and the IV by the 16-byte rule.
  void SetKey(const mivo::strutf8& key, const mivo::strutf8& iv);
};

// The plain text padded to the next multiple of 16: 1 to 16 bytes are always
// added, each holding their count (PKCS#7) or 0x20, by the context's flag.
mivo::strutf8 AesPadString(const AesContext& context,
                           const mivo::strutf8& plain);

// AES-CBC of the padded plain text; empty for a refused key.
mivo::strutf8 AesEncryptString(AesContext& context, const mivo::strutf8& plain,
                               const mivo::strutf8& key,
                               const mivo::strutf8& iv);
mivo::strutf8 AesEncryptStream(AesContext& context, const mivo::strutf8& plain,
                               const mivo::stream& key, const mivo::stream& iv);

// AES-CBC decryption. With PKCS#7 the padding is removed strictly; a cipher
// text that is empty or not a multiple of 16 bytes, a refused key or bad
// padding all give the empty result. With blank padding nothing is removed.
mivo::strutf8 AesDecryptString(AesContext& context,
                               const mivo::strutf8& cipher,
                               const mivo::strutf8& key,
                               const mivo::strutf8& iv);
mivo::strutf8 AesDecryptStream(AesContext& context,
                               const mivo::strutf8& cipher,
                               const mivo::stream& key, const mivo::stream& iv);

// AES-ECB of the padded plain text / of the whole blocks of the cipher text
// (trailing bytes of a partial block are dropped; no padding is removed).
mivo::strutf8 AesEncryptStringEcb(AesContext& context,
                                  const mivo::strutf8& plain,
                                  const mivo::strutf8& key);
mivo::strutf8 AesDecryptStringEcb(AesContext& context,
                                  const mivo::strutf8& cipher,
                                  const mivo::strutf8& key);

// Strict PKCS#7 removal: the last byte b must be 1..16, no larger than the
// text, and the last b bytes must all equal b; otherwise the text is emptied.
// An empty text stays empty.
void AesStripPadding(mivo::strutf8& text);
void AesStripPadding(std::string& text);

// Block level. `key` holds key_bits / 8 bytes; key_bits is 128, 192 or 256,
// anything else makes the function return false without writing. Input and
// output may be the same buffer.

bool AesEncryptBlock(const u8 in[16], u8 out[16], const u8* key, int key_bits);
bool AesDecryptBlock(const u8 in[16], u8 out[16], const u8* key, int key_bits);

// CBC; false when len is not a multiple of 16. The caller's IV is not changed.
bool AesCbcEncrypt(const u8* in, size_t len, u8* out, const u8* key,
                   int key_bits, const u8 iv[16]);
bool AesCbcDecrypt(const u8* in, size_t len, u8* out, const u8* key,
                   int key_bits, const u8 iv[16]);

// ECB over floor(len / 16) blocks.
bool AesEcbEncrypt(const u8* in, size_t len, u8* out, const u8* key,
                   int key_bits);
bool AesEcbDecrypt(const u8* in, size_t len, u8* out, const u8* key,
                   int key_bits);

// The last CBC block; false when len is not a multiple of 16. An empty input
// gives 16 zero bytes.
bool AesCbcMac(const u8* in, size_t len, u8 out[16], const u8* key,
               int key_bits, const u8 iv[16]);

// Counter mode: the counter block counts as one 128-bit big-endian number; a
// final partial block uses the first bytes of its key stream. The caller's
// counter block is not changed.
bool AesCtr(const u8* in, size_t len, u8* out, const u8* key, int key_bits,
            const u8 counter[16]);

// CCM generation-encryption: `out` receives the cipher text followed by the
// tag (payload_len + tag_len bytes, *out_len). Limits: tag 4..16 bytes and
// even, nonce 7..13 bytes, associated data at most 32768 bytes, payload
// below 65536 bytes. The associated-data section is always present: an empty
// one is a block of zeros (flag bit clear), and one whose length + 2 is a
// multiple of 16 is followed by one more zero block.
bool AesCcmEncrypt(const u8* payload, size_t payload_len, const u8* aad,
                   size_t aad_len, const u8* nonce, size_t nonce_len, u8* out,
                   size_t* out_len, size_t tag_len, const u8* key,
                   int key_bits);

// CCM decryption-verification of cipher text + tag (`in_len` bytes) into
// `out` (in_len - tag_len bytes, *out_len). False when tag_len is not below
// in_len or a limit is broken. With `verdict`, the tag is checked: 1 on a
// match, otherwise 0 and the whole output is zeroed. Without it the input is
// only decrypted.
bool AesCcmDecrypt(const u8* in, size_t in_len, const u8* aad, size_t aad_len,
                   const u8* nonce, size_t nonce_len, u8* out, size_t* out_len,
                   size_t tag_len, int* verdict, const u8* key, int key_bits);

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVOAES_H_
