/*
 * Turns "key = value" text into one process-wide Deployment. The first call to GetDeployment or
 * DeploymentLoadError runs Load, which applies the embedded text to a default Deployment and then,
 * if the environment variable is set, lays the override file over it. Both passes go through
 * ApplyEntries, which looks each key up in kSlots and stores the value through a member pointer;
 * they differ only in the FileSource that resolves named files. Each pass takes effect whole or
 * not at all, so a rejected override leaves the embedded values standing.
 */
#include "config/mivo_deployment.h"

#include <stdlib.h>
#include <zlib.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "config/mivo_deployment_builtin.h"
#include "config/mivo_deployment_lines.h"
#include "utils/mivoencode.h"

namespace MIVO {
namespace CONFIG {

const char kDeploymentFileVariable[] = "MIVO_DEPLOYMENT_FILE";

namespace {

enum class Kind { kText, kHex, kNumber, kZlibFile };

// One accepted key and where its value goes. Text and hex slots set only `text`, number slots only
// `number`, and the zlib file slot sets both: the stream and its inflated length.
struct KeySlot {
  const char* key;
  Kind kind;
  std::string Deployment::*text;
  u32 Deployment::*number;
  size_t size;  // required length of a text or decoded hex value; 0: any
};

// The key is the stringized member name, so renaming a Deployment field also renames the key that
// configuration files must use.
#define MIVO_TEXT(name) {#name, Kind::kText, &Deployment::name, nullptr, 0}
#define MIVO_SIZED_TEXT(name, size) \
  {#name, Kind::kText, &Deployment::name, nullptr, size}
#define MIVO_HEX(name, size) {#name, Kind::kHex, &Deployment::name, nullptr, size}
#define MIVO_NUMBER(name) {#name, Kind::kNumber, nullptr, &Deployment::name, 0}

// Sizes count stored bytes, not characters in the file: a hex slot of 32 needs 64 hex digits. The
// bundle is written out by hand because its key differs from its field names and it fills two
// fields.
const KeySlot kSlots[] = {
    MIVO_TEXT(service_url),        MIVO_TEXT(service_test_url),
    MIVO_TEXT(service_alpha_url),  MIVO_TEXT(dev_service_url),
    MIVO_TEXT(alpha_backend_url),  MIVO_TEXT(storage_test_url),
    MIVO_TEXT(service_label),      MIVO_TEXT(service_test_label),
    MIVO_TEXT(storage_label),      MIVO_TEXT(storage_test_label),
    MIVO_TEXT(config_host),        MIVO_NUMBER(test_app_id),
    MIVO_HEX(test_app_sign, 32),       MIVO_NUMBER(content_default_id),
    MIVO_HEX(content_key_table, 32),   MIVO_TEXT(content_head_word),
    MIVO_TEXT(content_tail_word),  MIVO_NUMBER(content_modulus),
    MIVO_NUMBER(content_threshold), MIVO_SIZED_TEXT(token_key_scramble, 4),
    MIVO_HEX(token_key_blob, 706),
    {"root_ca_bundle_file", Kind::kZlibFile, &Deployment::root_ca_bundle_z,
     &Deployment::root_ca_bundle_length, 0},
    MIVO_SIZED_TEXT(request_key_1, 16), MIVO_SIZED_TEXT(request_iv_1, 16),
    MIVO_SIZED_TEXT(request_key_2, 16), MIVO_SIZED_TEXT(request_iv_2, 16),
    MIVO_SIZED_TEXT(envelope_key, 16),  MIVO_HEX(file_key, 32),
    MIVO_TEXT(backup_host),        MIVO_TEXT(backup_ip),
    MIVO_SIZED_TEXT(log_scramble_key, 3), MIVO_SIZED_TEXT(log_upload_signing, 32),
    MIVO_TEXT(log_auth_url),       MIVO_TEXT(log_auth_test_url),
    MIVO_SIZED_TEXT(log_envelope_key, 16), MIVO_SIZED_TEXT(log_envelope_iv, 16),
};

#undef MIVO_TEXT
#undef MIVO_HEX
#undef MIVO_SIZED_TEXT
#undef MIVO_NUMBER

// Finds the zlib stream and inflated length of a named file.
using FileSource =
    std::function<bool(const std::string& name, std::string* z, u32* length)>;

bool DecodeNumber(const std::string& text, u32* out) {
  // Ten digits are enough for the largest u32, 4294967295, and keep the u64 sum below from
  // overflowing. Leading zeros count towards the limit.
  if (text.empty() || text.size() > 10) return false;
  u64 value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<u64>(c - '0');
  }
  // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 is refused.
  if (value > 0xFFFFFFFFull) return false;
  *out = static_cast<u32>(value);
  return true;
}

const KeySlot* FindSlot(const std::string& key) {
  for (const KeySlot& slot : kSlots) {
    if (key == slot.key) return &slot;
  }
  return nullptr;
}

bool ApplyEntries(const std::string& text, const FileSource& files,
                  Deployment* config, std::string* error) {
  DeploymentEntries entries;
  if (!ParseDeploymentLines(text, &entries, error)) return false;
  // Work on a copy so that a failure at any entry leaves `*config` as it was. Keys absent from the
  // text keep the value they already had, which is what makes the override an overlay.
  Deployment result = *config;
  for (const auto& entry : entries) {
    const KeySlot* slot = FindSlot(entry.first);
    if (slot == nullptr) {
      *error = "unknown key \"" + entry.first + "\"";
      return false;
    }
    bool ok = true;
    switch (slot->kind) {
      case Kind::kText:
        result.*(slot->text) = entry.second;
        break;
      case Kind::kHex:
        ok = UTILS::HexDecodeStrict(entry.second, &(result.*(slot->text)));
        break;
      case Kind::kNumber:
        ok = DecodeNumber(entry.second, &(result.*(slot->number)));
        break;
      case Kind::kZlibFile:
        ok = files(entry.second, &(result.*(slot->text)),
                   &(result.*(slot->number)));
        break;
    }
    // Checked after decoding, so hex values are measured in raw bytes. Number slots have no `text`
    // member to measure.
    if (ok && slot->size != 0 && slot->text != nullptr &&
        (result.*(slot->text)).size() != slot->size) {
      ok = false;
    }
    if (!ok) {
      *error = "bad value for \"" + entry.first + "\"";
      return false;
    }
  }
  *config = result;
  return true;
}

bool ReadWholeFile(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  // An empty file is not an error: it yields an empty string.
  if (in.bad()) return false;
  *out = buffer.str();
  return true;
}

// The lambda captures `folder` by value, so the returned source stays valid after the caller's
// string is gone.
FileSource DiskFiles(const std::string& folder) {
  return [folder](const std::string& name, std::string* z, u32* length) {
    std::string content;
    const std::string path =
        !name.empty() && name[0] == '/' ? name : folder + "/" + name;
    // The size cap guarantees that the cast to u32 below loses nothing.
    if (!ReadWholeFile(path, &content) || content.size() > 0x7FFFFFFF) {
      return false;
    }
    std::string packed = DeflateForDeployment(content);
    // Even empty input deflates to a non-empty stream, so an empty result can only mean failure.
    if (packed.empty()) return false;
    z->swap(packed);
    *length = static_cast<u32>(content.size());
    return true;
  };
}

bool BuiltInFiles(const std::string& name, std::string* z, u32* length) {
  for (size_t i = 0; i < kBuiltInDeploymentFileCount; ++i) {
    const BuiltInDeploymentFile& file = kBuiltInDeploymentFiles[i];
    if (name == file.name) {
      // The bytes are copied as they are, with no compression step as in DiskFiles, so the
      // embedded data must already be a zlib stream.
      z->assign(reinterpret_cast<const char*>(file.data), file.size);
      *length = static_cast<u32>(file.length);
      return true;
    }
  }
  return false;
}

struct LoadedDeployment {
  Deployment config;
  std::string error;
};

LoadedDeployment Load() {
  LoadedDeployment loaded;
  if (!ApplyEntries(kBuiltInDeploymentText, BuiltInFiles, &loaded.config,
                    &loaded.error)) {
    // The build checks the embedded file, so this cannot happen in a
    // library that was built at all.
    loaded.error = "embedded configuration: " + loaded.error;
    return loaded;
  }
  const char* overridePath = getenv(kDeploymentFileVariable);
  // A variable set to the empty string counts as not set.
  if (overridePath == nullptr || overridePath[0] == '\0') return loaded;
  const std::string path = overridePath;
  std::string text;
  if (!ReadWholeFile(path, &text)) {
    loaded.error = path + ": cannot be read";
    return loaded;
  }
  const size_t slash = path.rfind('/');
  // A bare file name resolves against the current directory. For "/a.conf" the folder is empty,
  // and DiskFiles' added "/" still gives a path under the root.
  const std::string folder =
      slash == std::string::npos ? "." : path.substr(0, slash);
  std::string error;
  // On failure loaded.config still holds the embedded values, because ApplyEntries writes only on
  // success.
  if (!ApplyEntries(text, DiskFiles(folder), &loaded.config, &error)) {
    loaded.error = path + ": " + error;
  }
  return loaded;
}

// Never destroyed while the library is loaded: threads may read it while
// the process exits.
const LoadedDeployment*& LoadedSlot() {
  // Initialization of a function-local static runs once even when several threads arrive together,
  // so Load needs no lock of its own.
  static const LoadedDeployment* loaded = new LoadedDeployment(Load());
  return loaded;
}

const LoadedDeployment& Loaded() { return *LoadedSlot(); }

}  // namespace

void ReleaseDeployment() {
  // The static initializer does not run a second time, so the slot stays null from here on and
  // nothing is reloaded.
  delete LoadedSlot();
  LoadedSlot() = nullptr;
}

const Deployment& GetDeployment() { return Loaded().config; }

const std::string& DeploymentLoadError() { return Loaded().error; }

bool ApplyDeploymentText(const std::string& text, const std::string& folder,
                         Deployment* config, std::string* error) {
  return ApplyEntries(text, DiskFiles(folder), config, error);
}

std::string DeflateForDeployment(const std::string& data) {
  // `size` goes in as the buffer's capacity, the worst case for this input, and compress2 replaces
  // it with the bytes actually written; the resize below trims the rest.
  uLongf size = compressBound(data.size());
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&packed[0]), &size,
                reinterpret_cast<const Bytef*>(data.data()), data.size(),
                Z_BEST_COMPRESSION) != Z_OK) {
    return std::string();
  }
  packed.resize(size);
  return packed;
}

}  // namespace CONFIG
}  // namespace MIVO
