// TEA with the chained-whitening framing for plain texts of any length (see
// xplatform/common/mivotea.h for the block cipher and the padded layout).
// Obfuscation-grade only: 16-round TEA is not a modern cipher.
#ifndef MIVO_UTILS_MIVOTEACODEC_H_
#define MIVO_UTILS_MIVOTEACODEC_H_

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace UTILS {

// plain_length + 10 + pad: a multiple of 8.
int32_t TeaEncryptedLength(int32_t plain_length);

// Encrypts into `out`, which must hold TeaEncryptedLength(plain_length)
// bytes; *out_length receives the bytes written.
void TeaEncrypt(const u8* plain, int32_t plain_length, const u8 key[16],
                u8* out, int32_t* out_length);

// Inverse of TeaEncrypt. *out_length is the capacity of `out` on entry and
// the plain length on success.
bool TeaDecrypt(const u8* cipher, int32_t cipher_length, const u8 key[16],
                u8* out, int32_t* out_length);

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVOTEACODEC_H_
