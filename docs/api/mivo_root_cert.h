// The root certificates built into the library: a zlib stream taken from the
// deployment configuration, inflated once on first use into a buffer that
// lives until the process ends.
//
// Called on "docs_mt" only; no lock.
#ifndef MIVO_DOCS_API_MIVO_ROOT_CERT_H_
#define MIVO_DOCS_API_MIVO_ROOT_CERT_H_

namespace MIVO {

// The inflated PEM text, zero-terminated, or "" (never null) when it cannot
// be produced. The deployment carries one bundle, so both selectors give
// the same text; the first text inflated stays.
const char* LoadDefaultCACert(bool selector);
// Frees the inflated text (nothing in the library calls it).
void FreeDefaultCACert();

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_ROOT_CERT_H_
