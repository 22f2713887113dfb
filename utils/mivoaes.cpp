/*
 * Encrypts and decrypts byte strings and raw buffers with AES on top of libcrypto's EVP interface.
 * The string operations load key and IV into the caller's context, derive the key size from the
 * stored length, pad or check the text, and hand the bytes to the block-level functions. Those
 * build a short-lived cipher object per call, so no cipher state survives between calls. CBC-MAC
 * and CCM are composed from single-block ECB encryption, with chaining, counters and tags handled
 * here. A refused key or length reaches string callers as an empty result and block-level callers
 * as false.
 */
#include "utils/mivoaes.h"

#include <limits.h>
#include <string.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace MIVO {
namespace UTILS {
namespace {

const size_t kBlock = 16;

enum class Mode { kCbc, kEcb, kCtr };

// Gives null for a key size without a case, which AesCipher turns into a failed setup, so the
// block-level functions need no key_bits check of their own.
const EVP_CIPHER* CipherFor(Mode mode, int key_bits) {
  switch (key_bits) {
    case 128:
      return mode == Mode::kCbc   ? EVP_aes_128_cbc()
             : mode == Mode::kEcb ? EVP_aes_128_ecb()
                                  : EVP_aes_128_ctr();
    case 192:
      return mode == Mode::kCbc   ? EVP_aes_192_cbc()
             : mode == Mode::kEcb ? EVP_aes_192_ecb()
                                  : EVP_aes_192_ctr();
    case 256:
      return mode == Mode::kCbc   ? EVP_aes_256_cbc()
             : mode == Mode::kEcb ? EVP_aes_256_ecb()
                                  : EVP_aes_256_ctr();
  }
  return nullptr;
}

// One keyed libcrypto cipher context without padding, freed on scope exit.
class AesCipher {
 public:
  // The && chain stops at the first failure, so a null context, cipher or key never reaches
  // libcrypto. Padding is switched off because decryption would otherwise hold back the last block
  // until a final call, and this class makes none.
  AesCipher(Mode mode, bool encrypt, const u8* key, int key_bits,
            const u8* iv = nullptr)
      : ctx_(EVP_CIPHER_CTX_new()) {
    const EVP_CIPHER* cipher = CipherFor(mode, key_bits);
    ok_ = ctx_ && cipher && key &&
          EVP_CipherInit_ex(ctx_, cipher, nullptr, key, iv, encrypt ? 1 : 0) ==
              1 &&
          EVP_CIPHER_CTX_set_padding(ctx_, 0) == 1;
  }
  ~AesCipher() { EVP_CIPHER_CTX_free(ctx_); }
  // The context pointer has one owner; a copy would free it twice.
  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;

  bool ok() const { return ok_; }

  // Runs len bytes through the cipher; in and out may be the same buffer.
  bool Run(const u8* in, size_t len, u8* out) {
    if (!ok_) return false;
    // EVP_CipherUpdate takes an int length, so long input goes in steps of at most 2147483632
    // bytes: INT_MAX rounded down to a multiple of 16, which keeps a block from being split
    // between steps.
    const size_t kMaxStep = size_t(INT_MAX) / kBlock * kBlock;
    while (len > 0) {
      size_t step = len < kMaxStep ? len : kMaxStep;
      int written = 0;
      // CBC and ECB callers pass whole blocks and CTR works byte for byte, so each step yields as
      // many bytes as it takes and out can advance by step.
      if (EVP_CipherUpdate(ctx_, out, &written, in, int(step)) != 1)
        return false;
      in += step;
      out += step;
      len -= step;
    }
    return true;
  }

 private:
  EVP_CIPHER_CTX* ctx_;
  bool ok_ = false;
};

int KeyBitsForLength(u32 key_length) {
  return key_length == 16 || key_length == 24 || key_length == 32
             ? int(key_length * 8)
             : 0;
}

// key_length keeps the caller's full length even when only 32 bytes are copied. A 33-byte key is
// therefore refused later by KeyBitsForLength instead of passing as its first 32 bytes.
void LoadKeyAndIv(AesContext& context, const void* key, u32 key_length,
                  const void* iv, u32 iv_length) {
  // Clearing first leaves zeros when the IV is null or of another length, and drops the bytes of
  // an earlier IV from a reused context.
  memset(context.iv, 0, sizeof(context.iv));
  if (iv && iv_length == sizeof(context.iv)) memcpy(context.iv, iv, iv_length);
  memset(context.key, 0, sizeof(context.key));
  u32 copied = key_length < sizeof(context.key) ? key_length : sizeof(context.key);
  if (key && copied) memcpy(context.key, key, copied);
  context.key_length = key_length;
}

u8* Bytes(mivo::strutf8& text) { return reinterpret_cast<u8*>(text.data()); }
const u8* Bytes(const mivo::strutf8& text) {
  return reinterpret_cast<const u8*>(text.data());
}

// Returns the number of padding bytes at the end of `data`, or -1 when they
// are not valid PKCS#7.
int Pkcs7PaddingLength(const u8* data, size_t len) {
  if (len == 0) return -1;
  u8 b = data[len - 1];
  // The test against len protects the subtraction below: for a 3-byte text ending in 5, len - b
  // would wrap around.
  if (b < 1 || b > kBlock || b > len) return -1;
  for (size_t i = len - b; i < len; ++i)
    if (data[i] != b) return -1;
  return b;
}

enum class Chaining { kCbc, kEcb };

// Expects the key to be in the context already. The padded copy is encrypted in place; ECB leaves
// the context's IV unused.
mivo::strutf8 EncryptPadded(AesContext& context, const mivo::strutf8& plain,
                            Chaining chaining) {
  mivo::strutf8 out;
  int key_bits = KeyBitsForLength(context.key_length);
  if (!key_bits) return out;
  out = AesPadString(context, plain);
  bool ok = chaining == Chaining::kCbc
                ? AesCbcEncrypt(Bytes(out), out.length(), Bytes(out),
                                context.key, key_bits, context.iv)
                : AesEcbEncrypt(Bytes(out), out.length(), Bytes(out),
                                context.key, key_bits);
  // The buffer may still hold plain text after a failed run, so it is emptied rather than
  // returned.
  if (!ok) out.resize(0);
  return out;
}

mivo::strutf8 DecryptCbc(AesContext& context, const mivo::strutf8& cipher) {
  mivo::strutf8 out;
  int key_bits = KeyBitsForLength(context.key_length);
  if (!key_bits || cipher.empty() || cipher.length() % kBlock) return out;
  out.resize(cipher.length());
  if (!AesCbcDecrypt(Bytes(cipher), cipher.length(), Bytes(out), context.key,
                     key_bits, context.iv)) {
    out.resize(0);
    return out;
  }
  // Blanks stay in the result because they cannot be told from blanks that belong to the text.
  if (context.padding == kAesPaddingPkcs7) AesStripPadding(out);
  return out;
}

mivo::strutf8 AsText(const mivo::stream& bytes) {
  return mivo::strutf8(bytes.data(), int(bytes.length()));
}

}  // namespace

void AesContext::SetKey(const mivo::strutf8& new_key,
                        const mivo::strutf8& new_iv) {
  LoadKeyAndIv(*this, new_key.data(), new_key.length(), new_iv.data(),
               new_iv.length());
}

// Rounds down to whole blocks and adds one: 15 bytes become 16 with fill 1, 16 become 32 with fill
// 16. PKCS#7 removal relies on this, since it expects a count byte at the end of every text.
mivo::strutf8 AesPadString(const AesContext& context,
                           const mivo::strutf8& plain) {
  u32 len = plain.length();
  u32 padded = len / kBlock * kBlock + kBlock;
  u8 fill = context.padding == kAesPaddingPkcs7 ? u8(padded - len) : u8(0x20);
  mivo::strutf8 out;
  out.resize(padded);
  if (len) memcpy(out.data(), plain.data(), len);
  memset(out.data() + len, fill, padded - len);
  return out;
}

// Replaces the context's key and IV but not its padding flag, so SetPadding has to come before
// this call.
mivo::strutf8 AesEncryptString(AesContext& context, const mivo::strutf8& plain,
                               const mivo::strutf8& key,
                               const mivo::strutf8& iv) {
  context.SetKey(key, iv);
  return EncryptPadded(context, plain, Chaining::kCbc);
}

mivo::strutf8 AesEncryptStream(AesContext& context, const mivo::strutf8& plain,
                               const mivo::stream& key,
                               const mivo::stream& iv) {
  return AesEncryptString(context, plain, AsText(key), AsText(iv));
}

mivo::strutf8 AesDecryptString(AesContext& context,
                               const mivo::strutf8& cipher,
                               const mivo::strutf8& key,
                               const mivo::strutf8& iv) {
  context.SetKey(key, iv);
  return DecryptCbc(context, cipher);
}

mivo::strutf8 AesDecryptStream(AesContext& context,
                               const mivo::strutf8& cipher,
                               const mivo::stream& key,
                               const mivo::stream& iv) {
  return AesDecryptString(context, cipher, AsText(key), AsText(iv));
}

mivo::strutf8 AesEncryptStringEcb(AesContext& context,
                                  const mivo::strutf8& plain,
                                  const mivo::strutf8& key) {
  context.SetKey(key, mivo::strutf8());
  return EncryptPadded(context, plain, Chaining::kEcb);
}

// 40 bytes of cipher text give 32 bytes of output. The context's padding flag is not consulted; a
// caller who wants PKCS#7 removed passes the result to AesStripPadding.
mivo::strutf8 AesDecryptStringEcb(AesContext& context,
                                  const mivo::strutf8& cipher,
                                  const mivo::strutf8& key) {
  context.SetKey(key, mivo::strutf8());
  mivo::strutf8 out;
  int key_bits = KeyBitsForLength(context.key_length);
  u32 whole = cipher.length() / kBlock * kBlock;
  if (!key_bits || whole == 0) return out;
  out.resize(whole);
  if (!AesEcbDecrypt(Bytes(cipher), whole, Bytes(out), context.key, key_bits))
    out.resize(0);
  return out;
}

void AesStripPadding(mivo::strutf8& text) {
  int pad = Pkcs7PaddingLength(Bytes(text), text.length());
  text.resize(pad < 0 ? 0 : text.length() - u32(pad));
}

void AesStripPadding(std::string& text) {
  int pad = Pkcs7PaddingLength(reinterpret_cast<const u8*>(text.data()),
                               text.size());
  text.resize(pad < 0 ? 0 : text.size() - size_t(pad));
}

// The temporary AesCipher lives until the end of the return expression, so its context is freed
// only after Run has finished.
bool AesEncryptBlock(const u8 in[16], u8 out[16], const u8* key,
                     int key_bits) {
  return AesCipher(Mode::kEcb, true, key, key_bits).Run(in, kBlock, out);
}

bool AesDecryptBlock(const u8 in[16], u8 out[16], const u8* key,
                     int key_bits) {
  return AesCipher(Mode::kEcb, false, key, key_bits).Run(in, kBlock, out);
}

bool AesCbcEncrypt(const u8* in, size_t len, u8* out, const u8* key,
                   int key_bits, const u8 iv[16]) {
  // A partial block would stay buffered inside libcrypto and be missing from out, so it is refused
  // before anything is written.
  if (len % kBlock) return false;
  return AesCipher(Mode::kCbc, true, key, key_bits, iv).Run(in, len, out);
}

bool AesCbcDecrypt(const u8* in, size_t len, u8* out, const u8* key,
                   int key_bits, const u8 iv[16]) {
  if (len % kBlock) return false;
  return AesCipher(Mode::kCbc, false, key, key_bits, iv).Run(in, len, out);
}

// Rounds down instead of refusing: with a valid key, 40 bytes process 32, and fewer than 16
// succeed with nothing written.
bool AesEcbEncrypt(const u8* in, size_t len, u8* out, const u8* key,
                   int key_bits) {
  return AesCipher(Mode::kEcb, true, key, key_bits)
      .Run(in, len / kBlock * kBlock, out);
}

bool AesEcbDecrypt(const u8* in, size_t len, u8* out, const u8* key,
                   int key_bits) {
  return AesCipher(Mode::kEcb, false, key, key_bits)
      .Run(in, len / kBlock * kBlock, out);
}

// Chains by hand over ECB so that the intermediate cipher blocks need no output buffer. For
// non-empty input the result equals the last block AesCbcEncrypt would write.
bool AesCbcMac(const u8* in, size_t len, u8 out[16], const u8* key,
               int key_bits, const u8 iv[16]) {
  if (len % kBlock) return false;
  AesCipher cipher(Mode::kEcb, true, key, key_bits);
  if (!cipher.ok()) return false;
  u8 chain[kBlock] = {0};
  // The IV enters only together with data, which is why empty input ends with the zeroed chain; a
  // null IV counts as zeros.
  if (len && iv) memcpy(chain, iv, kBlock);
  for (size_t off = 0; off < len; off += kBlock) {
    for (size_t i = 0; i < kBlock; ++i) chain[i] ^= in[off + i];
    if (!cipher.Run(chain, kBlock, chain)) return false;
  }
  memcpy(out, chain, kBlock);
  return true;
}

// CTR only XORs a key stream into the data, so the same call with the same counter block also
// decrypts, and the encrypt flag can be fixed.
bool AesCtr(const u8* in, size_t len, u8* out, const u8* key, int key_bits,
            const u8 counter[16]) {
  return AesCipher(Mode::kCtr, true, key, key_bits, counter).Run(in, len, out);
}

// ---- CCM -------------------------------------------------------------------

namespace {

const size_t kMaxAad = 32768;
const size_t kMaxPayload = 65535;

// CounterBlock and ComputeCcmTag rely on these ranges without checking them. Tags of 4 to 16 bytes
// make (tag_len - 2) / 2 run from 1 to 7, and nonces of 7 to 13 bytes make q - 1 run from 7 to 1,
// so each fits its three flag bits. The size limits let both lengths fit in two bytes.
bool CcmLimitsHold(size_t payload_len, size_t aad_len, size_t nonce_len,
                   size_t tag_len) {
  return tag_len >= 4 && tag_len <= 16 && tag_len % 2 == 0 && nonce_len >= 7 &&
         nonce_len <= 13 && aad_len <= kMaxAad && payload_len <= kMaxPayload;
}

// Counter block i: flags q - 1, the nonce, i big-endian in the last q bytes.
void CounterBlock(const u8* nonce, size_t nonce_len, u32 index,
                  u8 block[kBlock]) {
  memset(block, 0, kBlock);
  block[0] = u8(14 - nonce_len);
  memcpy(block + 1, nonce, nonce_len);
  // q is 15 - nonce_len. A 13-byte nonce leaves two bytes for the index, which is enough: 65535
  // payload bytes need indices up to 4096.
  for (size_t i = 0; i < 4 && i < 15 - nonce_len; ++i)
    block[kBlock - 1 - i] = u8(index >> (8 * i));
}

// Feeds the MAC input block by block into a running CBC-MAC.
class CcmMac {
 public:
  // Keeps a reference, so the cipher must outlive this object. It must be an ECB encryptor,
  // because the chaining happens here.
  explicit CcmMac(AesCipher& cipher) : cipher_(cipher) {}

  void Absorb(const u8* data, size_t len) {
    for (size_t i = 0; i < len; ++i) {
      // Input is XORed straight into the chain value, so no separate block buffer is needed; fill_
      // stays below 16 between calls.
      chain_[fill_++] ^= data[i];
      if (fill_ == kBlock) Flush();
    }
  }
  // Zero fill to the next block boundary (nothing when already on one).
  void PadToBlock() {
    if (fill_) Flush();
  }
  void AbsorbZeroBlock() {
    PadToBlock();
    Flush();
  }
  // This is the MAC only on a block boundary: pending bytes are mixed in but not yet encrypted, so
  // PadToBlock has to come first.
  const u8* value() const { return chain_; }

 private:
  void Flush() {
    cipher_.Run(chain_, kBlock, chain_);
    fill_ = 0;
  }
  AesCipher& cipher_;
  u8 chain_[kBlock] = {0};
  size_t fill_ = 0;
};

void ComputeCcmTag(AesCipher& cipher, const u8* payload, size_t payload_len,
                   const u8* aad, size_t aad_len, const u8* nonce,
                   size_t nonce_len, size_t tag_len, u8 tag[kBlock]) {
  u8 first[kBlock] = {0};
  // Bit 6 marks associated data, bits 3 to 5 hold the tag size and the low three bits q - 1. With
  // associated data, a 4-byte tag and a 7-byte nonce this is 0x40 | 0x08 | 0x07 = 0x4f.
  first[0] = u8((aad_len ? 0x40 : 0) | ((tag_len - 2) / 2) << 3 |
                (14 - nonce_len));
  memcpy(first + 1, nonce, nonce_len);
  first[14] = u8(payload_len >> 8);
  first[15] = u8(payload_len);
  CcmMac mac(cipher);
  mac.Absorb(first, kBlock);
  // The associated-data section is always present, and a section that ends
  // on a block boundary is followed by a further zero block; the peers of
  // this format expect exactly that layout.
  const u8 length_bytes[2] = {u8(aad_len >> 8), u8(aad_len)};
  mac.Absorb(length_bytes, 2);
  if (aad_len) mac.Absorb(aad, aad_len);
  // 14 bytes of associated data plus the two length bytes make 16 and bring the extra zero block;
  // 15 make 17 and are only filled up to 32.
  if ((aad_len + 2) % kBlock == 0)
    mac.AbsorbZeroBlock();
  else
    mac.PadToBlock();
  if (payload_len) mac.Absorb(payload, payload_len);
  mac.PadToBlock();
  memcpy(tag, mac.value(), kBlock);
}

// XORs the key stream of counter blocks 1, 2, ... into len bytes.
void CcmCrypt(AesCipher& cipher, const u8* nonce, size_t nonce_len,
              const u8* in, size_t len, u8* out) {
  // The index starts at 1 because counter block 0 is kept for masking the tag in EncryptTag.
  for (size_t off = 0, index = 1; off < len; off += kBlock, ++index) {
    u8 stream[kBlock];
    CounterBlock(nonce, nonce_len, u32(index), stream);
    cipher.Run(stream, kBlock, stream);
    size_t n = len - off < kBlock ? len - off : kBlock;
    for (size_t i = 0; i < n; ++i) out[off + i] = in[off + i] ^ stream[i];
  }
}

void EncryptTag(AesCipher& cipher, const u8* nonce, size_t nonce_len,
                u8 tag[kBlock]) {
  u8 s0[kBlock];
  CounterBlock(nonce, nonce_len, 0, s0);
  cipher.Run(s0, kBlock, s0);
  for (size_t i = 0; i < kBlock; ++i) tag[i] ^= s0[i];
}

}  // namespace

bool AesCcmEncrypt(const u8* payload, size_t payload_len, const u8* aad,
                   size_t aad_len, const u8* nonce, size_t nonce_len, u8* out,
                   size_t* out_len, size_t tag_len, const u8* key,
                   int key_bits) {
  if (!CcmLimitsHold(payload_len, aad_len, nonce_len, tag_len) || !nonce ||
      !out || (payload_len && !payload) || (aad_len && !aad))
    return false;
  AesCipher cipher(Mode::kEcb, true, key, key_bits);
  if (!cipher.ok()) return false;
  u8 tag[kBlock];
  // The tag is computed before CcmCrypt writes to out, so out may be the payload buffer itself.
  ComputeCcmTag(cipher, payload, payload_len, aad, aad_len, nonce, nonce_len,
                tag_len, tag);
  EncryptTag(cipher, nonce, nonce_len, tag);
  CcmCrypt(cipher, nonce, nonce_len, payload, payload_len, out);
  memcpy(out + payload_len, tag, tag_len);
  if (out_len) *out_len = payload_len + tag_len;
  return true;
}

// A true result means the input was decrypted, not that the tag matched; a mismatch is reported
// through verdict alone.
bool AesCcmDecrypt(const u8* in, size_t in_len, const u8* aad, size_t aad_len,
                   const u8* nonce, size_t nonce_len, u8* out, size_t* out_len,
                   size_t tag_len, int* verdict, const u8* key, int key_bits) {
  // Keeps the subtraction below from wrapping, and requires at least one payload byte.
  if (tag_len >= in_len || !in) return false;
  size_t payload_len = in_len - tag_len;
  if (!CcmLimitsHold(payload_len, aad_len, nonce_len, tag_len) || !nonce ||
      !out || (aad_len && !aad))
    return false;
  AesCipher cipher(Mode::kEcb, true, key, key_bits);
  if (!cipher.ok()) return false;
  CcmCrypt(cipher, nonce, nonce_len, in, payload_len, out);
  if (out_len) *out_len = payload_len;
  if (!verdict) return true;
  u8 tag[kBlock];
  // The MAC covers the plain text, so decryption comes first and the text is read from out. When
  // in and out are the same buffer the received tag is still intact, since CcmCrypt writes only
  // payload_len bytes.
  ComputeCcmTag(cipher, out, payload_len, aad, aad_len, nonce, nonce_len,
                tag_len, tag);
  EncryptTag(cipher, nonce, nonce_len, tag);
  *verdict = CRYPTO_memcmp(tag, in + payload_len, tag_len) == 0 ? 1 : 0;
  if (!*verdict) memset(out, 0, payload_len);
  return true;
}

}  // namespace UTILS
}  // namespace MIVO
