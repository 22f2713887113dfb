// One upload in progress with the document service, and the actions that a
// document-access query may serve.
//
// Tasks are created, changed and read only on "docs_mt"; the poll-ready
// flag alone is also written under the manager's task-map mutex.
#ifndef MIVO_DOCS_SERVICE_MIVO_CONVERT_TASK_H_
#define MIVO_DOCS_SERVICE_MIVO_CONVERT_TASK_H_

#include <stdint.h>

#include <string>

namespace MIVO {

enum ConvertTaskState : int32_t {
  kConvertTaskCreated = 0,     // token and first status query
  kConvertTaskUploading = 1,   // the upload task runs
  kConvertTaskConverting = 2,  // the service converts; polled
};

struct ConvertTask {
  int32_t file_type = 0;         // source document type, by extension
  int32_t file_size = 0;         // bytes
  int32_t expect_file_type = 0;  // converted type asked of the service
  std::string doc_token;
  std::string file_name;         // last component of file_path
  std::string file_path;
  std::string task_id;           // the service's conversion task
  std::string file_hash;         // lower-case hex MD5 of the file
  int32_t state = kConvertTaskCreated;
  bool poll_ready = false;       // a status poll may be sent
  bool high_definition = false;  // "export_high_quality_images"
  // Requests in a row that failed on their way (polls, "/doc/cvt_doc"; each
  // asked again), and the tick at which the first of them failed.
  int32_t retry_count = 0;
  uint64_t failing_since_ms = 0;
  // A refused token was replaced since the service last answered the task:
  // the next refusal is the service's last word.
  bool token_renewed = false;
  // Set by the manager: tells this task from an earlier one of its seq.
  uint64_t instance_id = 0;
  // "/doc/cancel_cvt" was sent: no more polls, the cancel reply ends it.
  bool cancelling = false;
  // The service answered a query by file that it converts the file already
  // (for another upload): this task has no task id and polls by file.
  bool polls_by_file = false;
};

// What a document-access query is for; it selects the reply handler and the
// callback that reports a failed token step. Values outside the list are
// handled as Query_FileInfo.
enum ExcuteAction : int32_t {
  Query_FileInfo = 0,
  File_SaveAs = 1,
  Cache_Save = 2,
  Query_Cache = 3,
  Get_ConvertInfo = 4,
  Get_ConvertInfo_Token = 5,
};

ExcuteAction NormalizeAction(int32_t action);
// "Query_FileInfo", "File_SaveAs", ... of a normalised action.
const char* ActionName(ExcuteAction action);

}  // namespace MIVO

#endif  // MIVO_DOCS_SERVICE_MIVO_CONVERT_TASK_H_
