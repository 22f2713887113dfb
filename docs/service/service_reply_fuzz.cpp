// libFuzzer entry: the opening of document-service replies - the envelope,
// its AES-CBC cipher text and padding, the JSON and the "ret" code - which
// all come from the network - and the reading of status, convert and
// document-access replies into the application's records.
#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>

#include "include/mivo_folio.h"

#include "docs/service/mivo_access_reply.h"
#include "docs/service/mivo_conversion_status.h"
#include "docs/service/mivo_doc_token.h"
#include "docs/service/mivo_request_envelope.h"
#include "docs/service/mivo_service_reply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto body = std::make_shared<std::string>(
      reinterpret_cast<const char*>(data), size);
  std::string text;
  for (int32_t type : {0, 1, 2}) MIVO::DecodeRespBody(*body, text, type);
  MIVO::UTILS::JsonNode document;
  if (MIVO::DecodeServiceReply(1, 0, body, &document) == 0) {
    MIVO::ClassifyStatus(MIVO::ReadReplyStatus(document));
    MIVO::PollIntervalFromReply(document);
    MivoDocsConvertInfo info;
    MIVO::CopyInfoText(info.file_name,
                       document.GetMember("file_name").AsStdString());
    MIVO::OSSUploadParams oss;
    MIVO::ReadOSSUploadParams(document, &oss);
    MIVO::SFSUploadParams sfs;
    MIVO::ReadSFSUploadParams(document, &sfs);
    MIVO::AccessDocument doc;
    MIVO::ReadAccessDocument(document, &doc);
    MivoDocsFileInfo fileInfo;
    MIVO::ReadAccessFileInfo(document, &fileInfo);
    MIVO::AccessCacheListing listing;
    MIVO::ReadAccessCacheListing(document, false, &listing);
    MIVO::ReadAccessCacheListing(document, true, &listing);
    MIVO::ReadSaveAsUrls(document);
  }
  MIVO::ReadDocTokenReply(1, 0, body);
  return 0;
}
