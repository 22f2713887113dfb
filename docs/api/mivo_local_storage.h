// Local content files: small text documents kept in the application folder
// in an encrypted, marker-wrapped form, with their plain text cached in
// memory for the rest of the process.
//
// Stored form: "ovim" + body + "mivo". The body is the AES-128-CBC cipher
// text of H + payload + T, where H and T are the digests of the deployment's
// head and tail words and the payload is the content with the check text of
// the id number inserted after its first P bytes (P = id mod M) when it is
// longer than the deployment's threshold. Two modes:
//   with the application key: key from the effective signature, IV from the
//     effective application id, PKCS#7 padding, body in lower-case hex;
//   without: key and id from the deployment's key table and default id,
//     blank padding (kept on decryption), body in raw bytes.
// The document service delivers the same form, so the decoder also serves
// downloaded bodies.
//
// Thread rules: LoadContent and SaveContent may run on any thread; the mutex
// covers only the cache. File writes run through the write scheduler (the
// controller's "docs_mt"), in the order they were queued.
#ifndef MIVO_DOCS_API_MIVO_LOCAL_STORAGE_H_
#define MIVO_DOCS_API_MIVO_LOCAL_STORAGE_H_

#include <functional>
#include <map>
#include <mutex>
#include <string>

#include "xplatform/common/mivodefs.h"
#include "xplatform/common/mivostream.h"

namespace MIVO {

// Appends the 32 lower-case hex digits of the MD5 digest of `text` to `out`.
void Md5Hex(const mivo::strutf8& text, mivo::strutf8& out);
std::string Md5Hex(const std::string& text);

// Stored files of this size or more are refused; content of this length or
// more is not written.
constexpr u32 kLocalContentLimit = 1048576;

class MivoLocalStorage {
 public:
  // The effective application id and signature (bytes) of the moment.
  struct Identity {
    u32 app_id = 0;
    std::string sign;
  };
  using IdentitySource = std::function<Identity()>;
  // Runs a write job, now or later, on the thread that owns the files.
  using WriteScheduler = std::function<void(std::function<void()>)>;

  // `basePath` is kept and not used. A null scheduler writes at once.
  MivoLocalStorage(const mivo::strutf8& basePath, IdentitySource identity,
                   WriteScheduler scheduler);

  MivoLocalStorage(const MivoLocalStorage&) = delete;
  MivoLocalStorage& operator=(const MivoLocalStorage&) = delete;

  // Wraps, encrypts and frames `content`; `out` stays empty when nothing
  // can be produced (empty cipher text, signature shorter than 32 bytes).
  void EncodeContent(const mivo::strutf8& content, mivo::strutf8& out,
                     bool withAppKey);
  // The reverse; `out` stays as it was when any check fails.
  void DecodeContent(const mivo::strutf8& stored, mivo::strutf8& out,
                     bool withAppKey);

  // The cached text of `path`, else the decoded file (then cached). False
  // for an empty path, a missing, empty or too large file, or one that does
  // not decode.
  bool LoadContent(const mivo::strutf8& path, mivo::strutf8& out,
                   bool withAppKey);
  // Caches `content` under `path` and queues its encrypted write. False for
  // a path shorter than 32 characters; without a write scheduler the write
  // runs at once and a failed one answers false too. The file on disk is
  // replaced only by a whole new one: a write that fails (a full disk)
  // leaves the old file as it was.
  bool SaveContent(const mivo::strutf8& content, const mivo::strutf8& path,
                   bool withAppKey);

 private:
  struct Keys {
    u32 id_number = 0;
    u8 key[16] = {};
    u8 iv[16] = {};
  };
  bool BuildKeys(bool withAppKey, Keys* keys);
  // False when the stored form could not be made or written; content of a
  // length that is never written counts as done.
  bool WriteFile(const std::string& content, const std::string& path,
                 bool withAppKey);

  std::mutex lock_;
  std::map<std::string, std::string> cache_;  // byte-wise path order
  const mivo::strutf8 base_path_;
  const IdentitySource identity_;
  const WriteScheduler scheduler_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_LOCAL_STORAGE_H_
