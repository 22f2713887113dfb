/*
 * Generates a family of X.509 certificates with OpenSSL and keeps each one as PEM text and as
 * files in a fresh temporary folder. The TestPki constructor makes each root before the leaves
 * that it signs. For every certificate MakeCert fills in the validity times of a TestCert and
 * Store its PEM text and paths, so both calls are needed. The OpenSSL objects are freed when the
 * constructor ends, while the records and the folder last as long as the TestPki.
 */
#include "testing/http/mivo_test_pki.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace mivo_testing {
namespace {

const long kDay = 24 * 60 * 60;

[[noreturn]] void Fail(const char* what) {
  fprintf(stderr, "test PKI: %s failed\n", what);
  abort();
}

struct KeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertDeleter {
  void operator()(X509* c) const { X509_free(c); }
};
typedef std::unique_ptr<EVP_PKEY, KeyDeleter> Key;
typedef std::unique_ptr<X509, CertDeleter> Cert;

// P-256 keys: generated in well under a millisecond, unlike RSA.
Key NewKey() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (!key) Fail("EVP_EC_gen");
  return Key(key);
}

// Issuer certificate and key; both null for a self-signed certificate.
struct Issuer {
  X509* cert;
  EVP_PKEY* key;
};

// Describes one certificate to MakeCert. The defaults give a leaf valid from a day ago until 30
// days ahead; with both name lists empty it gets no subject alternative name.
struct CertSpec {
  std::string commonName;
  bool isCa = false;
  std::vector<std::string> dnsNames;
  std::vector<std::string> ipAddresses;
  long notBeforeOffset = -kDay;  // seconds from now
  long notAfterOffset = 30 * kDay;
};

void AddExtension(X509* cert, X509V3_CTX* ctx, int nid, const std::string& value) {
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, ctx, nid, value.c_str());
  if (!ext || !X509_add_ext(cert, ext, -1)) Fail("adding an extension");
  // X509_add_ext stores a copy, so the extension made here is still ours to free.
  X509_EXTENSION_free(ext);
}

// Builds and signs one certificate. Order matters: the subject name must be set before a
// self-signed certificate copies it as issuer name, and the public key before the key identifier
// is hashed from it.
Cert MakeCert(const CertSpec& spec, EVP_PKEY* key, const Issuer& issuer,
              time_t now, TestCert* out) {
  static long serial = 1;
  Cert cert(X509_new());
  if (!cert) Fail("X509_new");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial++);
  time_t notBefore = now + spec.notBeforeOffset;
  time_t notAfter = now + spec.notAfterOffset;
  if (!ASN1_TIME_set(X509_getm_notBefore(cert.get()), notBefore) ||
      !ASN1_TIME_set(X509_getm_notAfter(cert.get()), notAfter)) {
    Fail("setting the validity");
  }
  out->notBefore = notBefore;
  out->notAfter = notAfter;
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("Mivo tests"),
                             -1, -1, 0);
  X509_NAME_add_entry_by_txt(
      name, "CN", MBSTRING_ASC,
      reinterpret_cast<const unsigned char*>(spec.commonName.c_str()), -1, -1, 0);
  X509* issuerCert = issuer.cert ? issuer.cert : cert.get();
  EVP_PKEY* issuerKey = issuer.key ? issuer.key : key;
  X509_set_issuer_name(cert.get(), X509_get_subject_name(issuerCert));
  X509_set_pubkey(cert.get(), key);

  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuerCert, cert.get(), nullptr, nullptr, 0);
  if (spec.isCa) {
    AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), &ctx, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), &ctx, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), &ctx, NID_key_usage,
                 "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), &ctx, NID_ext_key_usage, "serverAuth");
  }
  AddExtension(cert.get(), &ctx, NID_subject_key_identifier, "hash");
  // keyid:always copies the issuer's subject key identifier and fails if it has none; the line
  // above gives one to every certificate, roots included.
  if (issuer.cert) {
    AddExtension(cert.get(), &ctx, NID_authority_key_identifier, "keyid:always");
  }
  std::string san;
  for (const std::string& dns : spec.dnsNames) {
    san += (san.empty() ? "DNS:" : ",DNS:") + dns;
  }
  for (const std::string& ip : spec.ipAddresses) {
    san += (san.empty() ? "IP:" : ",IP:") + ip;
  }
  if (!san.empty()) AddExtension(cert.get(), &ctx, NID_subject_alt_name, san);

  // The signature covers everything set above, so it comes last; a later change to the certificate
  // would invalidate it.
  if (!X509_sign(cert.get(), issuerKey, EVP_sha256())) Fail("X509_sign");
  return cert;
}

std::string ToPem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  if (!bio || !PEM_write_bio_X509(bio, cert)) Fail("PEM_write_bio_X509");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, n);
  BIO_free(bio);
  return pem;
}

std::string ToPem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // The null cipher writes the key unencrypted, so it can be loaded without a passphrase.
  if (!bio ||
      !PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr)) {
    Fail("PEM_write_bio_PrivateKey");
  }
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string pem(data, n);
  BIO_free(bio);
  return pem;
}

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out.good()) Fail("writing a PEM file");
}

void Store(const std::string& folder, const std::string& name, X509* cert,
           EVP_PKEY* key, TestCert* out) {
  out->certPem = ToPem(cert);
  out->keyPem = ToPem(key);
  out->certPath = folder + "/" + name + ".pem";
  out->keyPath = folder + "/" + name + ".key";
  WriteFile(out->certPath, out->certPem);
  WriteFile(out->keyPath, out->keyPem);
}

std::string MakeTempFolder() {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") +
                        "/mivo-test-pki-XXXXXX";
  // mkdtemp creates the folder and replaces the six X in place, so pattern then holds the real
  // path. It needs a writable buffer, hence &pattern[0].
  if (!mkdtemp(&pattern[0])) Fail("mkdtemp");
  return pattern;
}

}  // namespace

std::vector<std::string> TestPki::DefaultHosts() {
  return {"mivo.test", "backup.mivo.test"};
}

TestPki::TestPki(const std::vector<std::string>& hosts)
    : folder_(MakeTempFolder()), hosts_(hosts) {
  const time_t now = time(nullptr);
  std::vector<std::string> names = {"localhost"};
  names.insert(names.end(), hosts.begin(), hosts.end());

  Key rootKey = NewKey();
  CertSpec rootSpec;
  rootSpec.commonName = "Mivo Test Root";
  rootSpec.isCa = true;
  // The root's validity encloses that of every leaf: the expired one starts 30 days back, just as
  // the root does, and the latest ends 30 days ahead. A test of an expired leaf thus meets a root
  // that is still valid.
  rootSpec.notAfterOffset = 365 * kDay;
  rootSpec.notBeforeOffset = -30 * kDay;
  Cert root = MakeCert(rootSpec, rootKey.get(), Issuer{nullptr, nullptr}, now,
                       &root_);
  Store(folder_, "root", root.get(), rootKey.get(), &root_);

  Key otherRootKey = NewKey();
  rootSpec.commonName = "Mivo Other Test Root";
  Cert otherRoot = MakeCert(rootSpec, otherRootKey.get(),
                            Issuer{nullptr, nullptr}, now, &otherRoot_);
  Store(folder_, "other-root", otherRoot.get(), otherRootKey.get(), &otherRoot_);

  const Issuer byRoot{root.get(), rootKey.get()};
  CertSpec leaf;
  leaf.commonName = "localhost";
  leaf.dnsNames = names;
  // 127.0.0.2 (docs.test in the test namespace) for clients that address
  // the stand-in by its address.
  leaf.ipAddresses = {"127.0.0.1", "127.0.0.2"};

  // These leaves differ in key, serial number and validity but share names and issuer, so a client
  // that accepts "good" and rejects another does so for its dates.
  struct Variant {
    const char* file;
    TestCert* out;
    long notBefore;
    long notAfter;
    const Issuer* issuer;
  } variants[] = {
      {"good", &good_, -kDay, 30 * kDay, &byRoot},
      {"expired", &expired_, -30 * kDay, -kDay, &byRoot},
      {"not-yet-valid", &notYetValid_, kDay, 30 * kDay, &byRoot},
  };
  for (const Variant& v : variants) {
    Key key = NewKey();
    leaf.notBeforeOffset = v.notBefore;
    leaf.notAfterOffset = v.notAfter;
    Cert cert = MakeCert(leaf, key.get(), *v.issuer, now, v.out);
    Store(folder_, v.file, cert.get(), key.get(), v.out);
  }

  // The loop left the not-yet-valid dates in leaf; without this reset otherLeaf would fail for its
  // dates as well as for its issuer.
  leaf.notBeforeOffset = -kDay;
  leaf.notAfterOffset = 30 * kDay;
  Key otherLeafKey = NewKey();
  Cert otherLeaf = MakeCert(leaf, otherLeafKey.get(),
                            Issuer{otherRoot.get(), otherRootKey.get()}, now,
                            &otherLeaf_);
  Store(folder_, "other-leaf", otherLeaf.get(), otherLeafKey.get(), &otherLeaf_);

  // A fresh spec, so no host name or IP address carries over from leaf, and the default dates keep
  // the certificate currently valid.
  CertSpec wrong;
  wrong.commonName = "wrong-name.mivo.test";
  wrong.dnsNames = {"wrong-name.mivo.test"};
  Key wrongKey = NewKey();
  Cert wrongCert = MakeCert(wrong, wrongKey.get(), byRoot, now, &wrongName_);
  Store(folder_, "wrong-name", wrongCert.get(), wrongKey.get(), &wrongName_);
}

TestPki::~TestPki() {
  // Users keep files of their own beside the certificates (deployment
  // overrides naming the root): the whole folder goes.
  std::error_code ignored;
  // The error_code overload reports a failure instead of throwing, which in a destructor would end
  // the program.
  std::filesystem::remove_all(folder_, ignored);
}

const TestPki& SharedTestPki() {
  // Built once even if several threads call first, and destroyed at normal program exit, which
  // removes the folder; paths taken from it are good until then.
  static TestPki pki;
  return pki;
}

}  // namespace mivo_testing
