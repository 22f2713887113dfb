/*
 * Computes SHA-1 and HMAC-SHA1 through libcrypto and MD5 through the base library's incremental
 * context. The buffer and file forms of MD5 share that context: it starts initialised, takes data
 * in any number of updates and is finished once. File digests measure the file first and then read
 * no more than that size.
 */
#include "utils/mivohash.h"

#include <sys/stat.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "utils/mivohash_internal.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {
namespace UTILS {
namespace {
// libcrypto wants a valid pointer even for zero bytes.
const u8 kNothing[1] = {0};
}  // namespace

// Null data is hashed as empty input whatever the length says. SHA-1 fills 20 bytes, and the 21st
// is set to zero.
void Sha1Digest(u8 out[21], const void* data, u32 length) {
  unsigned int written = 0;
  EVP_Digest(data && length ? data : kNothing, data ? length : 0, out,
             &written, EVP_sha1(), nullptr);
  out[20] = 0;
}

void HmacSha1(const void* data, int32_t length, u8 out[20], const void* key,
              int32_t key_length) {
  // A null pointer or negative length becomes length 0 here, before the conversion to size_t could
  // turn a negative value into a huge one.
  if (!data || length < 0) length = 0;
  if (!key || key_length < 0) key_length = 0;
  unsigned int written = 0;
  HMAC(EVP_sha1(), key_length ? key : kNothing, key_length,
       length ? static_cast<const u8*>(data) : kNothing, size_t(length), out,
       &written);
}

void Md5Digest(u8 out[16], const void* data, u32 length) {
  Md5Context md5;
  md5.Update(data, length);
  md5.Final(out);
}

void Md5Context::Init() { mivo_md5_init(&ctx_); }

void Md5Context::Update(const void* data, size_t length) {
  mivo_md5_update(&ctx_, data, length);
}

void Md5Context::Final(u8 out[16]) { mivo_md5_final(&ctx_, out); }

int Md5FileChunks(FILE* file, u64 size, Md5Context* md5) {
  u8 buffer[kFileMd5ChunkSize];
  int reads = 0;
  while (size > 0) {
    // A size of 10000 is read as 4096, 4096 and 1808 bytes, which makes three reads.
    size_t want = size < kFileMd5ChunkSize ? size_t(size) : kFileMd5ChunkSize;
    size_t got = fread(buffer, 1, want, file);
    ++reads;
    // Without this exit, a file that became shorter after it was measured would keep the loop
    // running forever.
    if (got == 0) break;
    md5->Update(buffer, got);
    size -= got;
  }
  return reads;
}

int64 FileMd5A(const char* path, u8 out[16]) {
  if (!path || !*path) return 0;
  struct stat info;
  // Directories, pipes and devices are turned away before the open, which could block on a pipe.
  if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) return 0;
  FILE* file = fopen(path, "rbe");
  if (!file) return 0;
  Md5Context md5;
  Md5FileChunks(file, u64(info.st_size), &md5);
  fclose(file);
  md5.Final(out);
  return int64(info.st_size);
}

int64 FileMd5(const char16_t* path, u8 out[16]) {
  if (!path) return 0;
  mivo::strutf8 utf8(path);
  return FileMd5A(utf8.c_str(), out);
}

}  // namespace UTILS
}  // namespace MIVO
