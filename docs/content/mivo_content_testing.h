// Helpers shared by the tests of the document content layer.
#ifndef MIVO_DOCS_CONTENT_MIVO_CONTENT_TESTING_H_
#define MIVO_DOCS_CONTENT_MIVO_CONTENT_TESTING_H_

#include <string>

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

}  // namespace testing
}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_CONTENT_TESTING_H_
