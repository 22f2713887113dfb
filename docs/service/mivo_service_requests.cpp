/*
 * Builds the parameters of the document service's token, status, convert, cancel and access
 * requests, and signs the token request. The builders start from the same identity fields and add
 * what their request needs; those given a task read it through one helper that replaces null with
 * an empty task. The token builder passes its timestamp on to the signature builder, so the signed
 * text and the parameters agree. Two separate checks judge URLs by length and by scheme.
 */
#include "docs/service/mivo_service_requests.h"

#include <string.h>
#include <strings.h>

#include <algorithm>

#include "docs/api/log/mivo_docs_log.h"
#include "utils/mivoencode.h"
#include "utils/mivohash.h"

namespace MIVO {

const char kPathGetToken[] = "/doc/get_token";
const char kPathQueryStatus[] = "/doc/query_status";
const char kPathConvert[] = "/doc/cvt_doc";
const char kPathCancel[] = "/doc/cancel_cvt";
const char kPathAccess[] = "/doc/access";

namespace {

constexpr int32_t kTokenVersion = 1;
constexpr size_t kSignBytesUsed = 16;
constexpr size_t kShortestServiceUrl = 16;

void AddShared(const ServiceIdentity& identity, RequestParams& params) {
  params["app_id"] = identity.app_id;
  params["device_id"] = identity.device_id;
  params["platform"] = identity.platform;
}

// The result refers to the caller's own task when there is one, so it is valid only as long as
// that task.
const ConvertTask& TaskOrEmpty(const ConvertTask* task) {
  // Never destroyed: requests may still be built while the process exits.
  static const ConvertTask* const kEmpty = new ConvertTask();
  return task ? *task : *kEmpty;
}

}  // namespace

std::string BuildTokenSignature(const ServiceIdentity& identity,
                                uint64_t timestamp) {
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "Timestamp: %llu",
                static_cast<unsigned long long>(timestamp));  // NOLINT
  // Taking the smaller length keeps the read inside app_sign: 40 stored bytes give 16, 2 give 2,
  // and none gives 0, so the text then starts with the device id.
  const size_t used = std::min(identity.app_sign.size(), kSignBytesUsed);
  std::string text =
      UTILS::HexEncode(identity.app_sign.data(), static_cast<u32>(used))
          .c_str();
  // The parts are joined without separators, so their order is part of the signature: device
  // "dev-1", platform 1, version 1 and timestamp 42 add "dev-11142".
  text += identity.device_id;
  text += std::to_string(identity.platform);
  text += std::to_string(kTokenVersion);
  text += std::to_string(timestamp);
  u8 digest[16];
  UTILS::Md5Digest(digest, text.data(), static_cast<u32>(text.size()));
  return UTILS::HexEncode(digest, sizeof(digest)).c_str();
}

RequestParams TokenRequestParams(const ServiceIdentity& identity,
                                 uint64_t timestamp) {
  RequestParams params;
  AddShared(identity, params);
  params["sign"] = BuildTokenSignature(identity, timestamp);
  // The signed text holds this timestamp and the version below; changing either parameter alone
  // would leave the sign not matching them.
  params["timestamp"] = timestamp;
  params["version"] = kTokenVersion;
  return params;
}

RequestParams QueryStatusByFileParams(const ServiceIdentity& identity,
                                      const ConvertTask* task) {
  const ConvertTask& t = TaskOrEmpty(task);
  RequestParams params;
  AddShared(identity, params);
  params["doc_token"] = t.doc_token;
  params["expect_file_type"] = t.expect_file_type;
  params["file_hash"] = t.file_hash;
  params["file_type"] = t.file_type;
  return params;
}

RequestParams QueryStatusByTaskParams(const ServiceIdentity& identity,
                                      const ConvertTask* task) {
  const ConvertTask& t = TaskOrEmpty(task);
  RequestParams params;
  AddShared(identity, params);
  params["doc_token"] = t.doc_token;
  params["task_id"] = t.task_id;
  return params;
}

RequestParams ConvertRequestParams(const ServiceIdentity& identity,
                                   const ConvertTask* task) {
  const ConvertTask& t = TaskOrEmpty(task);
  RequestParams params;
  AddShared(identity, params);
  params["doc_token"] = t.doc_token;
  params["expect_file_type"] = t.expect_file_type;
  params["export_high_quality_images"] = t.high_definition;
  params["file_hash"] = t.file_hash;
  params["file_name"] = t.file_name;
  params["file_size"] = t.file_size;
  params["file_type"] = t.file_type;
  return params;
}

RequestParams CancelRequestParams(const ServiceIdentity& identity,
                                  const ConvertTask* task) {
  // Cancelling names the task by the same fields as the poll, so a change to the poll's fields
  // changes this request too.
  return QueryStatusByTaskParams(identity, task);
}

RequestParams AccessRequestParams(const ServiceIdentity& identity,
                                  const std::string& docToken,
                                  const std::string& fileId,
                                  const std::string& authKey) {
  RequestParams params;
  AddShared(identity, params);
  if (!authKey.empty()) params["auth_key"] = authKey;
  params["doc_token"] = docToken;
  params["file_id"] = fileId;
  return params;
}

bool IsUsableServiceUrl(const std::string& url) {
  return url.size() >= kShortestServiceUrl;
}

bool IsWebUrl(const std::string& url) {
  for (const char* scheme : {"http://", "https://"}) {
    const size_t length = strlen(scheme);
    if (url.size() >= length &&
        strncasecmp(url.c_str(), scheme, length) == 0) {
      return true;
    }
  }
  return false;
}

}  // namespace MIVO
