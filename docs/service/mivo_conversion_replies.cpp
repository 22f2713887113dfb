#include "docs/service/mivo_conversion_replies.h"

#include <string.h>

#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/service/mivo_conversion_status.h"
#include "docs/service/mivo_service_reply.h"

namespace MIVO {
namespace {

// A conversion that nothing can poll (the poll timer's thread cannot start).
constexpr int32_t kConversionNotPolled = -6;

MivoDocsConvertInfo EmptyInfo() {
  MivoDocsConvertInfo info;
  memset(&info, 0, sizeof(info));
  return info;
}

void LogConvertInfo(u32 convertSeq, const MivoDocsConvertInfo& info) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogQuery,
                "convert_seq=%u,convert_status=%u,file_size=%u,"
                "est_cvt_time=%f,file_name=%s",
                convertSeq, info.status, info.file_size, info.est_cvt_time,
                info.file_name);
}

void CopyMemberText(const UTILS::JsonNode& reply, const char* name,
                    char* field, size_t size) {
  if (reply.HasMember(name)) {
    CopyInfoText(field, size, reply.GetMember(name).AsStdString());
  }
}

}  // namespace

// Reports, in order: for status 2 "/doc/cvt_doc" is sent first; then
// OnUploading (statuses 2 and 16 only), then OnConvertStatus.
void ConversionReplies::OnRespQueryStatus(u32 convertSeq, bool isPoll,
                                          u32 requestSeq, u32 result,
                                          std::shared_ptr<std::string> body) {
  MivoDocConverManager& manager = *manager_;
  if (isPoll) {
    manager.SetPollReady(convertSeq);
    // Refused before it left: the conversion goes on, and the flag just
    // set lets the next tick ask again.
    if (result == kTransportFrequencyRefused) {
      MIVO_DOCS_LOG(kDocsLogWarning, kLogQuery,
                    "seq: %u, poll of convert_seq %u refused locally",
                    requestSeq, convertSeq);
      return;
    }
  }
  MivoDocsConvertInfo info = EmptyInfo();
  UTILS::JsonNode reply;
  const int32_t code = DecodeServiceReply(requestSeq, result, body, &reply);
  if (code != 0) {
    // A query whose token the service no longer takes, or a poll that
    // failed on its way, is asked again; the conversion itself goes on.
    using TaskRequest = MivoDocConverManager::TaskRequest;
    const TaskRequest request =
        isPoll ? TaskRequest::kPoll : TaskRequest::kStatusByFile;
    if (manager.RetryFailedTaskRequest(convertSeq, request, result, code)) {
      return;
    }
    manager.EndFailedStatusQuery(convertSeq, isPoll, code);
    return;
  }
  manager.TaskRequestAnswered(convertSeq);

  const uint32_t status = ReadReplyStatus(reply);
  const StatusKind kind = ClassifyStatus(status);
  switch (kind) {
    case StatusKind::kNeedsUpload: {
      OSSUploadParams oss;
      SFSUploadParams sfs;
      int32_t started = 0;
      if (ReadOSSUploadParams(reply, &oss)) {
        started = manager.UploadFile(convertSeq, oss);
      } else if (ReadSFSUploadParams(reply, &sfs)) {
        started = manager.UploadFile(convertSeq, sfs);
      } else {
        // Nothing would ever move this task on.
        MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                      "convert_seq=%u, status 1 without upload credentials",
                      convertSeq);
        manager.EndFailedStatusQuery(convertSeq, isPoll, kReplyDecryptFailed);
        return;
      }
      // UploadFile has reported its failure and ended the task.
      if (started != 0) return;
      info.status = status;
      break;
    }
    case StatusKind::kHasFile:
      info.status = status;
      manager.RequestConvertDocument(convertSeq);
      break;
    case StatusKind::kConverting:
      info.status = status;
      info.est_cvt_time = reply.GetMember("est_cvt_time").AsDouble();
      info.file_size = reply.GetMember("file_size").AsUInt();
      CopyMemberText(reply, "file_name", info.file_name,
                     sizeof(info.file_name));
      // Already converting (another upload of the same file): this task
      // has no task id to poll, so it asks by file again after a poll
      // interval until the conversion ends; otherwise it would never end.
      if (!isPoll) manager.PollByFileLater(convertSeq);
      break;
    case StatusKind::kConverted:
      info.status = status;
      CopyMemberText(reply, "file_id", info.file_id, sizeof(info.file_id));
      break;
    case StatusKind::kFinalFailure:
      info.status = status;
      CopyMemberText(reply, "file_id", info.file_id, sizeof(info.file_id));
      manager.UploadTaskRemove(convertSeq);
      break;
    case StatusKind::kUnknown:
      info.status = kStatusUnknown;
      CopyMemberText(reply, "file_name", info.file_name,
                     sizeof(info.file_name));
      manager.UploadTaskRemove(convertSeq);
      break;
  }
  if (kind != StatusKind::kNeedsUpload && kind != StatusKind::kHasFile &&
      kind != StatusKind::kConverting) {
    LogConvertInfo(convertSeq, info);
  }

  info.file_type = reply.GetMember("file_type").AsUInt();
  info.expect_file_type = reply.GetMember("expect_file_type").AsUInt();
  const ConvertTask* task = manager.FindTask(convertSeq);
  const std::string hash = task ? task->file_hash : std::string();
  if (!hash.empty()) CopyInfoText(info.file_hash, hash);

  DocConverManagerCallback& callbacks = manager.callbacks();
  if (kind == StatusKind::kConverted) manager.UploadTaskRemove(convertSeq);
  if ((kind == StatusKind::kConverted || kind == StatusKind::kHasFile) &&
      callbacks.OnUploading) {
    callbacks.OnUploading(convertSeq, 0, 0, 1, 1, hash);
  }
  if (callbacks.OnConvertStatus) {
    callbacks.OnConvertStatus(convertSeq, 0, &info);
  }
}

void ConversionReplies::OnRespConvertDoc(u32 convertSeq, u32 requestSeq,
                                         u32 result,
                                         std::shared_ptr<std::string> body) {
  MivoDocConverManager& manager = *manager_;
  MivoDocsConvertInfo info = EmptyInfo();
  UTILS::JsonNode reply;
  int32_t code = DecodeServiceReply(requestSeq, result, body, &reply);
  // The service holds the file: a refused token, or a failure on the way,
  // is asked again rather than costing the upload.
  if (code != 0 &&
      manager.RetryFailedTaskRequest(
          convertSeq, MivoDocConverManager::TaskRequest::kConvert, result,
          code)) {
    return;
  }
  if (code == 0) {
    manager.TaskRequestAnswered(convertSeq);
    if (!manager.FindTask(convertSeq)) {
      MIVO_DOCS_LOG(kDocsLogError, kLogQuery,
                    "have somehing error happened, can not find the key: %d "
                    "in seqMap.",
                    static_cast<int>(convertSeq));
      return;
    }
    const uint32_t status = reply.GetMember("status").AsUInt();
    if (status == kStatusConverted) {
      info.status = status;
      info.file_size = reply.GetMember("file_size").AsUInt();
      CopyMemberText(reply, "file_name", info.file_name,
                     sizeof(info.file_name));
      CopyMemberText(reply, "file_id", info.file_id, sizeof(info.file_id));
      manager.UploadTaskRemove(convertSeq);
    } else if (status == kStatusConverting) {
      info.status = status;
      info.est_cvt_time = reply.GetMember("est_cvt_time").AsDouble();
      info.file_size = reply.GetMember("file_size").AsUInt();
      info.file_type = reply.GetMember("file_type").AsUInt();
      info.expect_file_type = reply.GetMember("expect_file_type").AsUInt();
      CopyMemberText(reply, "file_name", info.file_name,
                     sizeof(info.file_name));
      if (!manager.OnTaskConverting(convertSeq,
                                    reply.GetMember("task_id").AsStdString(),
                                    PollIntervalFromReply(reply))) {
        // Nothing could poll it: reported as failed, not as converting.
        code = kConversionNotPolled;
        info = EmptyInfo();
        manager.UploadTaskRemove(convertSeq);
      }
    } else {
      manager.UploadTaskRemove(convertSeq);
    }
  } else {
    manager.UploadTaskRemove(convertSeq);
  }
  DocConverManagerCallback& callbacks = manager.callbacks();
  if (callbacks.OnConvertStatus) {
    callbacks.OnConvertStatus(convertSeq, code, &info);
  }
  LogConvertInfo(convertSeq, info);
}

void InstallConversionReplies(MivoDocConverManager* manager) {
  auto replies = std::make_shared<ConversionReplies>(manager);
  manager->SetStatusReplyHandler(
      [replies](u32 convertSeq, bool isPoll, u32 requestSeq, u32 result,
                std::shared_ptr<std::string> body) {
        replies->OnRespQueryStatus(convertSeq, isPoll, requestSeq, result,
                                   std::move(body));
      });
  manager->SetConvertReplyHandler(
      [replies](u32 convertSeq, u32 requestSeq, u32 result,
                std::shared_ptr<std::string> body) {
        replies->OnRespConvertDoc(convertSeq, requestSeq, result,
                                  std::move(body));
      });
}

}  // namespace MIVO
