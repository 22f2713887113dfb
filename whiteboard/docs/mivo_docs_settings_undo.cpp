/*
 * Puts a read in front of each change of a library setting, so that the change can be undone.
 * Whether a member is filled, or a key is in the map, is the only record that the first value was
 * taken. PutBack therefore ends by replacing the whole object with an empty one, and the next
 * session reads afresh.
 */
#include "whiteboard/docs/mivo_docs_settings_undo.h"


#include "include/mivo_folio.h"
#include "whiteboard/api/mivo_library_binding.h"

namespace {

// Null becomes an empty string, so callers can't tell a missing value from an empty one.
std::string Reported(const char* key) {
  const char* value = g_mivo_docs.mivo_docs_get_custom_config(key);
  return value != nullptr ? value : "";
}

// A flag the library reports as "true" or "false"; nothing otherwise.
std::optional<bool> ReportedFlag(const char* key) {
  const std::string value = Reported(key);
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

}  // namespace

void MivoDocsSettingsUndo::SetRgbaType(bool revert) {
  if (!rgba_) rgba_ = ReportedFlag(MIVO_DOCS_RGBA_TYPE_KEY);
  g_mivo_docs.mivo_docs_set_rgba_type(revert);
}

void MivoDocsSettingsUndo::SetTestEnv(bool test) {
  if (!test_env_) test_env_ = ReportedFlag(MIVO_DOCS_TEST_ENV_KEY);
  g_mivo_docs.mivo_docs_set_test_env(test);
}

void MivoDocsSettingsUndo::SetCacheDirectory(const std::string& directory) {
  // Filled even when the answer is empty, so a second call never takes the whiteboard's own folder
  // for the original: with A in place, setting B and then C keeps A.
  if (!cache_directory_) {
    cache_directory_ = Reported(MIVO_DOCS_CACHE_DIRECTORY_KEY);
  }
  g_mivo_docs.mivo_docs_set_cache_directory(directory.c_str());
}

void MivoDocsSettingsUndo::SetCustomConfig(const std::string& key,
                                           const std::string& value) {
  if (custom_config_.count(key) == 0) {
    custom_config_[key] = Reported(key.c_str());
  }
  g_mivo_docs.mivo_docs_set_custom_config(key.c_str(), value.c_str());
}

void MivoDocsSettingsUndo::PutBack() {
  // This tests whether a value was kept, not the flag itself: a kept false is set again too.
  if (rgba_) g_mivo_docs.mivo_docs_set_rgba_type(*rgba_);
  if (test_env_) g_mivo_docs.mivo_docs_set_test_env(*test_env_);
  if (cache_directory_ && !cache_directory_->empty()) {
    g_mivo_docs.mivo_docs_set_cache_directory(cache_directory_->c_str());
  }
  // An empty value reads as unset.
  for (const auto& [key, value] : custom_config_) {
    g_mivo_docs.mivo_docs_set_custom_config(key.c_str(), value.c_str());
  }
  *this = MivoDocsSettingsUndo();
}
