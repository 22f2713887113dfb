/*
 * Inflates the configured bundle, checks its length, ending and stable pointer, parses it with
 * OpenSSL, then frees and loads it again.
 */
#include "docs/api/mivo_root_cert.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <string.h>

#include <string>

#include "config/mivo_deployment.h"

namespace MIVO {
namespace {

size_t CountOccurrences(const std::string& text, const std::string& word) {
  size_t count = 0;
  for (size_t at = text.find(word); at != std::string::npos;
       at = text.find(word, at + 1)) {
    ++count;
  }
  return count;
}

TEST(BuiltInRootCertificates, InflateOnceAndParseAsPemCertificates) {
  const char* first = LoadDefaultCACert(true);
  ASSERT_NE(first, nullptr);
  // A copy, since the buffer is freed before the last comparison.
  const std::string text = first;
  ASSERT_EQ(text.size(), CONFIG::GetDeployment().root_ca_bundle_length);
  // The text ends with a zero directly after the last certificate line.
  EXPECT_EQ(text.substr(text.size() - 26), "-----END CERTIFICATE-----\n");
  // The first inflated text stays, whatever the selector.
  EXPECT_EQ(LoadDefaultCACert(false), first);
  EXPECT_EQ(LoadDefaultCACert(true), first);

  // The BIO reads the string in place, so text must outlive it.
  BIO* bio = BIO_new_mem_buf(text.data(), static_cast<int>(text.size()));
  ASSERT_NE(bio, nullptr);
  size_t parsed = 0;
  // Reading stops at the first block that does not parse, so a broken certificate leaves parsed
  // below the number of BEGIN lines.
  while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
    X509_free(cert);
    ++parsed;
  }
  BIO_free(bio);
  EXPECT_GE(parsed, 1u);
  EXPECT_EQ(parsed, CountOccurrences(text, "-----BEGIN CERTIFICATE-----"));

  FreeDefaultCACert();
  const char* again = LoadDefaultCACert(true);
  EXPECT_EQ(std::string(again), text);
  FreeDefaultCACert();
}

}  // namespace
}  // namespace MIVO
