// UploadRecords: the controller's list of running upload tasks, {convert
// seq, file hash}, oldest first. The end of an upload names only its file
// hash; the record finds the conversion that waits for it.
//
// Threads: used on "docs_mt" only (the controller's task rule brings every
// call there); no lock.
#ifndef MIVO_DOCS_SERVICE_MIVO_UPLOAD_RECORDS_H_
#define MIVO_DOCS_SERVICE_MIVO_UPLOAD_RECORDS_H_

#include <stddef.h>

#include <string>
#include <vector>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

class MivoDocConverManager;

class UploadRecords {
 public:
  // An upload task of conversion `seq` was created.
  void Add(u32 seq, const std::string& fileHash);
  // Drops the first record of `seq`: its upload failed (an uploading
  // report with a non-zero code) or was cancelled.
  void ForgetSeq(u32 seq);
  // An upload task ended. With error 0 the first record of the hash asks
  // `manager` to convert its seq and is dropped; any other error does
  // nothing here (the upload has reported it and ended its conversion).
  void OnUploadFinished(const std::string& fileHash, int error,
                        MivoDocConverManager* manager);

  size_t size() const { return records_.size(); }

 private:
  struct Record {
    u32 seq;
    std::string file_hash;
  };
  std::vector<Record> records_;
};

// What the controller calls once after creating the manager: installs the
// status and convert reply handlers and records every upload task the
// manager creates in `records`, which must stay alive as long as the
// manager works (both belong to the controller).
void ConnectConversionStatus(MivoDocConverManager* manager,
                             UploadRecords* records);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_UPLOAD_RECORDS_H_
