// The deployment configuration: every service address, test identity and
// piece of key material the document library takes from its deployment.
//
// The values come from one file of "key = value" lines. The build embeds the
// repository's file (config/deployment.conf); when the environment variable
// MIVO_DEPLOYMENT_FILE names a file of the same format, that file's entries
// replace the embedded ones. A key ending in "_file" names a file relative to
// the folder of the configuration file that holds it.
//
// No other source file holds any of these values: code that needs one reads
// it here. The configuration is loaded once, on first use, and then never
// changes; every function may be called from any thread.
#ifndef MIVO_CONFIG_MIVO_DEPLOYMENT_H_
#define MIVO_CONFIG_MIVO_DEPLOYMENT_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONFIG {

// Name of the environment variable that points at an override file.
extern const char kDeploymentFileVariable[];

struct Deployment {
  // Document service base URLs; "{appid}" stands for the application id.
  std::string service_url;
  std::string service_test_url;
  std::string service_alpha_url;
  std::string dev_service_url;
  std::string alpha_backend_url;
  std::string storage_test_url;
  // Host labels completed by a preference document's domain suffix.
  std::string service_label;
  std::string service_test_label;
  std::string storage_label;
  std::string storage_test_label;
  // Host of the preference document and of the root-certificate file.
  std::string config_host;

  u32 test_app_id = 0;
  std::string test_app_sign;  // raw bytes

  // Local content files.
  u32 content_default_id = 0;
  std::string content_key_table;  // 32 raw bytes
  std::string content_head_word;
  std::string content_tail_word;
  u32 content_modulus = 0;
  u32 content_threshold = 0;

  // Application tokens: the scrambled key record and its 4-letter key.
  std::string token_key_scramble;
  std::string token_key_blob;  // raw bytes

  // Built-in root certificates: a zlib stream and its inflated length.
  std::string root_ca_bundle_z;
  u32 root_ca_bundle_length = 0;

  // Document service envelopes and delivered files.
  std::string request_key_1;
  std::string request_iv_1;
  std::string request_key_2;
  std::string request_iv_2;
  std::string envelope_key;
  std::string file_key;  // 32 raw bytes

  std::string backup_host;
  std::string backup_ip;

  std::string log_scramble_key;
  std::string log_upload_signing;
  // Log credential service: production and test base URLs (https, ending
  // in "/"), and the key and IV of its request envelope.
  std::string log_auth_url;
  std::string log_auth_test_url;
  std::string log_envelope_key;
  std::string log_envelope_iv;
};

// The configuration of this process: the embedded file, overlaid by the file
// MIVO_DEPLOYMENT_FILE names (read on the first call). When that file cannot
// be read or holds an error, the embedded values stay in force and
// DeploymentLoadError says why.
const Deployment& GetDeployment();
// Empty when the override was applied or none was asked for.
const std::string& DeploymentLoadError();

// Frees the loaded configuration. Only for a library that is being unloaded,
// after every thread that could read the configuration has ended: nothing
// may call the functions above afterwards.
void ReleaseDeployment();

// Applies the "key = value" lines of `text` to `config`. `folder` resolves
// "_file" keys. An unknown key, a repeated key, a line without "=", a bad
// number, bad hex or an unreadable file is refused: false with `error` set
// and `config` unchanged.
bool ApplyDeploymentText(const std::string& text, const std::string& folder,
                         Deployment* config, std::string* error);

// The zlib stream (RFC 1950) of `data`, empty on failure.
std::string DeflateForDeployment(const std::string& data);

}  // namespace CONFIG
}  // namespace MIVO

#endif  // MIVO_CONFIG_MIVO_DEPLOYMENT_H_
