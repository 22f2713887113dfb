/*
 * Inflates the deployment's compressed root certificates into one heap buffer and hands out that
 * pointer until it is freed. The pointer is set only after success, so a failed attempt is
 * repeated by the next call.
 */
#include "docs/api/mivo_root_cert.h"

#include <stdlib.h>
#include <zlib.h>

#include "config/mivo_deployment.h"
#include "docs/api/log/mivo_docs_log.h"

namespace MIVO {
namespace {

char* g_ca_cert = nullptr;

}  // namespace

const char* LoadDefaultCACert(bool selector) {
  if (g_ca_cert == nullptr) {
    const CONFIG::Deployment& config = CONFIG::GetDeployment();
    // Room for the text and its terminating zero.
    const uLongf capacity = config.root_ca_bundle_length + 1;
    char* buffer = static_cast<char*>(calloc(capacity, 1));
    if (buffer == nullptr) {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "calloc fail");
      return "";
    }
    // In: the room uncompress may fill; out: the bytes written. Holding back one zeroed byte keeps
    // the text terminated: for a length of 1000, 1001 bytes are allocated and byte 1000 stays
    // zero.
    uLongf length = capacity - 1;
    const int result = uncompress(
        reinterpret_cast<Bytef*>(buffer), &length,
        reinterpret_cast<const Bytef*>(config.root_ca_bundle_z.data()),
        config.root_ca_bundle_z.size());
    if (result != Z_OK) {
      MIVO_DOCS_LOG(kDocsLogError, kLogLocal, "uncompress err:%d", result);
      free(buffer);
      return "";
    }
    g_ca_cert = buffer;
    MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal,
                  "uncompress success, compressCACertLen:%ld, CACertLen:%ld",
                  static_cast<long>(config.root_ca_bundle_z.size()),
                  static_cast<long>(length));
  }
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "pCACert:%p",
                static_cast<void*>(g_ca_cert));
  return g_ca_cert;
}

// Pointers handed out earlier dangle after this. The reset to null makes a second call harmless
// and the next load inflate anew.
void FreeDefaultCACert() {
  if (g_ca_cert == nullptr) return;
  MIVO_DOCS_LOG(kDocsLogNotice, kLogLocal, "pCACert:%p",
                static_cast<void*>(g_ca_cert));
  free(g_ca_cert);
  g_ca_cert = nullptr;
}

}  // namespace MIVO
