// What the document service hands out for an upload of a file it does not
// have yet (a status-1 reply), and the progress function of an upload.
//
// The records are plain values; they hold secrets (the object-storage
// secret and security token, the multipart token) and are never logged.
#ifndef MIVO_DOCS_SERVICE_MIVO_UPLOAD_PARAMS_H_
#define MIVO_DOCS_SERVICE_MIVO_UPLOAD_PARAMS_H_

#include <stdint.h>

#include <functional>
#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// Object-storage upload credentials ("oss" of the status reply).
struct OSSUploadParams {
  std::string endpoint;
  std::string access_key_id;
  std::string access_key_secret;
  std::string bucket_name;
  std::string object_name;
  std::string security_token;
};

// Multipart upload parameters ("sfs" of the status reply).
struct SFSUploadParams {
  std::string api_url;
  std::string token;
  uint32_t expired_timestamp = 0;
  std::string file_name;
};

// (code, increment, transferred, total) of one upload; may run on any
// thread.
using UploadProgress = std::function<void(int, u64, int64, int64)>;

// Creates the upload task of a conversion: (credentials, file path, file
// hash, convert seq, progress) -> 0 when the task was created, otherwise the
// failure code (-119 when the same file is being uploaded already).
template <typename Params>
using UploadTaskCreator =
    std::function<int32_t(const Params&, const std::string&,
                          const std::string&, u32, UploadProgress)>;

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_UPLOAD_PARAMS_H_
