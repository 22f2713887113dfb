// SHA-1, HMAC-SHA1 and MD5 of buffers and files. All results are the
// published algorithms' standard digests; every function is reentrant.
#ifndef MIVO_UTILS_MIVOHASH_H_
#define MIVO_UTILS_MIVOHASH_H_

#include <stddef.h>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivomd5.h"

namespace MIVO {
namespace UTILS {

// SHA-1 of the data into out[0..19]; out[20] = 0.
void Sha1Digest(u8 out[21], const void* data, u32 length);

// HMAC-SHA1 (RFC 2104) of the data under the key. Negative lengths count as 0.
void HmacSha1(const void* data, int32_t length, u8 out[20], const void* key,
              int32_t key_length);

// MD5 of a buffer.
void Md5Digest(u8 out[16], const void* data, u32 length);

// Incremental MD5.
class Md5Context {
 public:
  Md5Context() { Init(); }
  void Init();
  void Update(const void* data, size_t length);
  void Final(u8 out[16]);

 private:
  mivo_md5_ctx ctx_;
};

// MD5 of a regular file, read in chunks of 4096 bytes. Returns the file's
// size and writes the digest; returns 0 and leaves `out` untouched when the
// file cannot be measured or opened. An empty file also returns 0 but writes
// the digest of the empty input, which is how callers tell the two apart.
// Bytes added after the size was read are not hashed.
int64 FileMd5(const char16_t* path, u8 out[16]);
// The same for a UTF-8 path.
int64 FileMd5A(const char* path, u8 out[16]);

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVOHASH_H_
