#include "docs/service/mivo_conversion_status.h"

#include <string.h>

#include "docs/service/mivo_convert_poll_timer.h"
#include "docs/service/mivo_service_requests.h"
#include "utils/mivo_oss_signature.h"

namespace MIVO {
namespace {

// JsonNode tells kinds apart only by their text: an object writes "{".
bool IsObjectMember(const UTILS::JsonNode& reply, const char* name,
                    UTILS::JsonNode* member) {
  if (!reply.HasMember(name)) return false;
  *member = reply.GetMember(name);
  return member->ToString().compare(0, 1, "{") == 0;
}

}  // namespace

StatusKind ClassifyStatus(uint32_t status) {
  switch (status) {
    case kStatusNeedsUpload:
      return StatusKind::kNeedsUpload;
    case kStatusHasFile:
      return StatusKind::kHasFile;
    case kStatusConverting:
    case kStatusConvertingLate:
      return StatusKind::kConverting;
    case kStatusConverted:
      return StatusKind::kConverted;
    case 64:
    case 128:
    case 256:
    case 512:
    case 1024:
    case 2048:
    case 4096:
    case 8192:
      return StatusKind::kFinalFailure;
    default:
      return StatusKind::kUnknown;
  }
}

uint32_t ReadReplyStatus(const UTILS::JsonNode& reply) {
  return reply.HasMember("status") ? reply.GetMember("status").AsUInt()
                                   : kStatusUnknown;
}

uint32_t PollIntervalFromReply(const UTILS::JsonNode& reply) {
  const int64 seconds = reply.GetMember("query_interval").AsInt64();
  if (seconds <= 0) return kDefaultPollIntervalMs;
  // Compared before multiplying: no overflow for any 64-bit value.
  if (seconds >= kMaxPollIntervalMs / 1000) return kMaxPollIntervalMs;
  return static_cast<uint32_t>(seconds * 1000);
}

void CopyInfoText(char* field, size_t size, const std::string& text) {
  if (size == 0) return;
  // Text ends at its first zero, as the application reads it.
  const size_t length = strnlen(text.c_str(), size - 1);
  memcpy(field, text.data(), length);
  field[length] = '\0';
}

bool ReadOSSUploadParams(const UTILS::JsonNode& reply, OSSUploadParams* out) {
  UTILS::JsonNode oss;
  if (!IsObjectMember(reply, "oss", &oss)) return false;
  out->endpoint = oss.GetMember("endpoint").AsStdString();
  out->access_key_id = oss.GetMember("access_key_id").AsStdString();
  out->access_key_secret = oss.GetMember("access_key_secret").AsStdString();
  out->security_token = oss.GetMember("security_token").AsStdString();
  out->bucket_name = oss.GetMember("bucket_name").AsStdString();
  out->object_name = oss.GetMember("object_name").AsStdString();
  // The key id and the token are sent in header lines of the PUT, the rest
  // is signed or addressed with them.
  for (const std::string* text :
       {&out->endpoint, &out->access_key_id, &out->access_key_secret,
        &out->security_token, &out->bucket_name, &out->object_name}) {
    if (!UTILS::IsHeaderSafe(*text)) return false;
  }
  return true;
}

bool ReadSFSUploadParams(const UTILS::JsonNode& reply, SFSUploadParams* out) {
  UTILS::JsonNode sfs;
  if (!IsObjectMember(reply, "sfs", &sfs)) return false;
  out->api_url = sfs.GetMember("api").AsStdString();
  out->token = sfs.GetMember("token").AsStdString();
  out->expired_timestamp = sfs.GetMember("expired_timestamp").AsUInt();
  out->file_name = sfs.GetMember("object_name").AsStdString();
  // The file and the token are posted there.
  return IsWebUrl(out->api_url);
}

}  // namespace MIVO
