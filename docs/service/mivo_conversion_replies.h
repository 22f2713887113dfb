// The replies that drive a conversion: "/doc/query_status" (the first
// status query of an upload and the polls of a conversion) and
// "/doc/cvt_doc". They start the upload or ask for the conversion, start
// the polling, report progress, and end the task on a final status.
//
// The application hears everything through the manager's callbacks:
// OnUploading (rate 1.0 when the service has the file or the conversion is
// done; the failure code of a first query) and OnConvertStatus (every
// status; the failure code of a poll or of "/doc/cvt_doc"). Each reply
// reports at most once per callback, in the order listed in the .cpp.
// A request that met a refused token, and a poll or "/doc/cvt_doc" that
// failed on its way, report nothing while the manager asks again
// (MivoDocConverManager::RetryFailedTaskRequest).
//
// Threads: handlers run on "docs_mt" only, as the manager's reply seams
// call them; they hold a plain pointer to the manager that owns them.
#ifndef MIVO_DOCS_SERVICE_MIVO_CONVERSION_REPLIES_H_
#define MIVO_DOCS_SERVICE_MIVO_CONVERSION_REPLIES_H_

#include <memory>
#include <string>

#include "docs/service/mivo_doc_conver_manager.h"

namespace MIVO {

class ConversionReplies {
 public:
  explicit ConversionReplies(MivoDocConverManager* manager)
      : manager_(manager) {}

  void OnRespQueryStatus(u32 convertSeq, bool isPoll, u32 requestSeq,
                         u32 result, std::shared_ptr<std::string> body);
  void OnRespConvertDoc(u32 convertSeq, u32 requestSeq, u32 result,
                        std::shared_ptr<std::string> body);

 private:
  MivoDocConverManager* const manager_;
};

// Plugs the handlers into the manager's status and convert reply seams.
// Call once, before the first upload.
void InstallConversionReplies(MivoDocConverManager* manager);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_CONVERSION_REPLIES_H_
