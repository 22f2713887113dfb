// Pieces of the file digest exposed for tests.
#ifndef MIVO_UTILS_MIVOHASH_INTERNAL_H_
#define MIVO_UTILS_MIVOHASH_INTERNAL_H_

#include <stdio.h>

#include "utils/mivohash.h"

namespace MIVO {
namespace UTILS {

const size_t kFileMd5ChunkSize = 4096;

// Feeds the next `size` bytes of `file` to `md5` in reads of up to
// kFileMd5ChunkSize bytes, stopping early at the end of the file. Returns
// the number of reads made.
int Md5FileChunks(FILE* file, u64 size, Md5Context* md5);

}  // namespace UTILS
}  // namespace MIVO

#endif  // MIVO_UTILS_MIVOHASH_INTERNAL_H_
