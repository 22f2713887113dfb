// Helpers shared by the tests of the document content layer.
#ifndef MIVO_DOCS_CONTENT_MIVO_CONTENT_TESTING_H_
#define MIVO_DOCS_CONTENT_MIVO_CONTENT_TESTING_H_

#include <memory>
#include <string>

#include "docs/content/mivo_pdf_document.h"

#include "config/mivo_deployment.h"
#include "utils/mivoaes.h"

namespace MIVO {
namespace testing {

// `plain` with its first `headSize` bytes (a multiple of 16) encrypted with
// the deployment's file key, the way the service delivers files.
inline std::string EncryptHead(const std::string& plain, size_t headSize) {
  const std::string& key = CONFIG::GetDeployment().file_key;
  UTILS::AesContext context;
  context.SetPadding(UTILS::kAesPaddingBlanks);
  const mivo::strutf8 cipher = UTILS::AesEncryptString(
      context, mivo::strutf8(plain.data(), static_cast<int>(headSize)),
      mivo::strutf8(key.data(), 16), mivo::strutf8(key.data() + 16, 16));
  // CBC keeps prefixes: the head's cipher text is the first headSize bytes.
  return std::string(cipher.data(), headSize) + plain.substr(headSize);
}

// Decrypted page-file bytes kept alive by the content itself.
inline PdfContent ContentOf(const std::string& bytes) {
  auto owned = std::make_shared<const std::string>(bytes);
  PdfContent content;
  content.bytes = reinterpret_cast<const unsigned char*>(owned->data());
  content.length = owned->size();
  content.owner = std::move(owned);
  return content;
}

}  // namespace testing
}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_CONTENT_TESTING_H_
