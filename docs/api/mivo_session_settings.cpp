/*
 * Routes each setting of the document library either to the place where it is in force or to a
 * copy kept for the application. The flag own_running_ decides: while it is set, the plain setters
 * and getters work on application_, otherwise on settings_, the cache directory and pdf_cache_.
 * Session keys gather in pending_ until Begin(true) saves the application's values and applies the
 * keys over them; End writes the saved values back. KeepApplicationSplitSize has to follow Begin,
 * because Begin does not save the split size. mutex_ guards all of this state.
 */
#include "docs/api/mivo_session_settings.h"

#include <utility>

#include "docs/api/log/mivo_docs_log.h"
#include "docs/api/mivo_settings.h"
#include "docs/content/mivo_docs_file.h"
#include "docs/content/mivo_pdf_cache_manager.h"
#include "include/mivo_folio.h"
#include "xplatform/common/mivofile.h"

namespace MIVO {

namespace {

const std::string kPrefix = MIVO_DOCS_SESSION_KEY_PREFIX;
const std::string kConfigPrefix = MIVO_DOCS_SESSION_CONFIG_PREFIX;

// Exact lower-case words only: "True" or "1" gives nullopt, and SetSessionKey then refuses the
// key.
std::optional<bool> Flag(const std::string& value) {
  if (value == "true") return true;
  if (value == "false") return false;
  return std::nullopt;
}

// As the plain setter keeps a folder: made when missing, one trailing
// separator dropped.
std::string Folder(std::string folder) {
  // One separator at most goes: "/a/b//" becomes "/a/b/", and "/" becomes empty, which
  // SetSessionKey refuses.
  if (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) {
    folder.pop_back();
  }
  if (!folder.empty() && !mivofolder_exists(folder.c_str())) {
    mivofile_mkdirs(folder.c_str());
  }
  return folder;
}

}  // namespace

MivoSessionSettings::MivoSessionSettings(
    std::shared_ptr<MivoSettings> settings,
    std::shared_ptr<MivoPdfCacheManager> pdf_cache)
    : settings_(std::move(settings)), pdf_cache_(std::move(pdf_cache)) {}

bool MivoSessionSettings::IsSessionKey(const std::string& key) {
  return key.compare(0, kPrefix.size(), kPrefix) == 0;
}

bool MivoSessionSettings::SetSessionKey(const std::string& key,
                                        const std::string& value) {
  Values given;
  // The key must have passed IsSessionKey: substr throws std::out_of_range when the key is shorter
  // than the prefix.
  const std::string name = key.substr(kPrefix.size());
  // Tested before the fixed names, since what follows this prefix is free text chosen by the
  // caller.
  if (key.compare(0, kConfigPrefix.size(), kConfigPrefix) == 0) {
    const std::string custom = key.substr(kConfigPrefix.size());
    if (custom.empty()) return false;
    given.config[custom] = value;
  } else if (name == "rgba_type" || name == "test_env") {
    const std::optional<bool> flag = Flag(value);
    if (!flag) return false;
    (name == "rgba_type" ? given.rgba : given.test_env) = flag;
  } else if (name == "cache_directory" || name == "log_folder") {
    // Runs before mutex_ is taken, so making a folder does not hold up the other members. The
    // folder is made even if the waiting key is dropped later.
    const std::string folder = Folder(value);
    if (folder.empty()) return false;
    (name == "cache_directory" ? given.cache_directory : given.log_folder) =
        folder;
  } else {
    return false;
  }
  std::lock_guard<std::mutex> hold(mutex_);
  // A running session takes the key at once; nothing is left in pending_ for the next one.
  if (own_running_) {
    ApplyLocked(given);
    return true;
  }
  // Merged field by field, as `given` carries a single key: assigning it whole would lose the keys
  // that came before. Setting rgba_type and then test_env keeps both; setting the same key twice
  // keeps the later value.
  if (given.rgba) pending_.rgba = given.rgba;
  if (given.test_env) pending_.test_env = given.test_env;
  if (given.cache_directory) pending_.cache_directory = given.cache_directory;
  if (given.log_folder) pending_.log_folder = given.log_folder;
  for (auto& [custom, text] : given.config) pending_.config[custom] = text;
  return true;
}

// A field without a value leaves the one in force alone. Custom keys are added to the map in
// force, so those the application set before Begin still count during the session.
void MivoSessionSettings::ApplyLocked(const Values& values) {
  if (values.rgba) settings_->SetRgbaRevert(*values.rgba);
  if (values.test_env) settings_->SetTestEnv(*values.test_env);
  if (values.cache_directory) SetDocsCacheDirectory(*values.cache_directory);
  for (const auto& [key, value] : values.config) {
    settings_->SetCustomConfig(key, value);
  }
  if (values.log_folder) {
    SwitchLog(LogFolder{*values.log_folder, kSessionLogLevel});
  }
}

void MivoSessionSettings::SwitchLog(const std::optional<LogFolder>& folder) {
  // A started writer keeps its folder: it is stopped first.
  UninitDocsLog();
  if (folder) InitDocsLog(folder->folder, folder->level);
}

bool MivoSessionSettings::Begin(bool own) {
  std::lock_guard<std::mutex> hold(mutex_);
  // The application's start-up leaves the session user's keys waiting for
  // its own.
  if (!own) return false;
  // A moved-from optional still counts as holding a value, so pending_ is assigned afresh;
  // otherwise its flags would be applied again at the next Begin.
  Values given = std::move(pending_);
  pending_ = Values();
  // Saved only on the way into a session. A second Begin(true) while one runs would otherwise
  // store the session's values as the application's.
  if (!own_running_) {
    application_.rgba = settings_->IsRgbaRevert();
    application_.test_env = settings_->IsTestEnv();
    application_.cache_directory = GetDocsCacheDirectory();
    application_.config = settings_->CustomConfigCopy();
    application_.display_type = pdf_cache_->GetDisplayType();
    pdf_cache_->SetDisplayType(0);
    own_running_ = true;
    // The application's log does not take this session's lines.
    if (!given.log_folder) SwitchLog(std::nullopt);
  }
  ApplyLocked(given);
  return true;
}

void MivoSessionSettings::DropPending() {
  std::lock_guard<std::mutex> hold(mutex_);
  pending_ = Values();
}

void MivoSessionSettings::End() {
  std::lock_guard<std::mutex> hold(mutex_);
  // No values were swapped for the application's own session. Its log folder is forgotten, or the
  // End of a later session of its own would start the log there again.
  if (!own_running_) {
    application_log_.reset();
    return;
  }
  own_running_ = false;
  settings_->SetRgbaRevert(application_.rgba);
  settings_->SetTestEnv(application_.test_env);
  SetDocsCacheDirectory(application_.cache_directory);
  // Replaces the whole map, so keys that only the session set disappear; setting the saved keys
  // one by one would leave them behind.
  settings_->ReplaceCustomConfig(application_.config);
  pdf_cache_->SetDisplayType(application_.display_type);
  // The teardown cleared the session's split size just before.
  if (application_.split_size) {
    pdf_cache_->SetSplitSizeForNextLoads(application_.split_size->first,
                                         application_.split_size->second);
  }
  // Begin overwrites the other fields but not split_size; without this reset an old split size
  // would come back at the end of the next session.
  application_ = Application();
  // With no folder remembered the log just stays stopped.
  SwitchLog(application_log_);
}

bool MivoSessionSettings::OwnSessionRunning() {
  std::lock_guard<std::mutex> hold(mutex_);
  return own_running_;
}

void MivoSessionSettings::SetRgbaRevert(bool revert) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (own_running_) {
    application_.rgba = revert;
  } else {
    settings_->SetRgbaRevert(revert);
  }
}

// Reports what the application set, not what is in force: if the session runs with true and the
// application sets false, this returns false while settings_ keeps true until End.
bool MivoSessionSettings::IsRgbaRevert() {
  std::lock_guard<std::mutex> hold(mutex_);
  return own_running_ ? application_.rgba : settings_->IsRgbaRevert();
}

void MivoSessionSettings::SetTestEnv(bool test) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (own_running_) {
    application_.test_env = test;
  } else {
    settings_->SetTestEnv(test);
  }
}

bool MivoSessionSettings::IsTestEnv() {
  std::lock_guard<std::mutex> hold(mutex_);
  return own_running_ ? application_.test_env : settings_->IsTestEnv();
}

void MivoSessionSettings::SetCacheDirectory(const std::string& directory) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (own_running_) {
    application_.cache_directory = directory;
  } else {
    SetDocsCacheDirectory(directory);
  }
}

std::string MivoSessionSettings::GetCacheDirectory() {
  std::lock_guard<std::mutex> hold(mutex_);
  return own_running_ ? application_.cache_directory : GetDocsCacheDirectory();
}

bool MivoSessionSettings::SetCustomConfig(const std::string& key,
                                          const std::string& value) {
  // Checked here as well, because the branch for a running session never reaches the same check in
  // MivoSettings::SetCustomConfig.
  if (key.empty()) return false;
  std::lock_guard<std::mutex> hold(mutex_);
  if (own_running_) {
    application_.config[key] = value;
    return true;
  }
  return settings_->SetCustomConfig(key, value);
}

std::string MivoSessionSettings::CustomConfigValue(const std::string& key) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!own_running_) return settings_->CustomConfigValue(key);
  auto found = application_.config.find(key);
  // An unknown key and a key set to an empty text give the same answer.
  return found == application_.config.end() ? std::string() : found->second;
}

void MivoSessionSettings::SetDisplayType(uint32_t type) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (own_running_) {
    application_.display_type = type;
  } else {
    pdf_cache_->SetDisplayType(type);
  }
}

void MivoSessionSettings::SetSplitSize(uint32_t width, uint32_t height) {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!own_running_) {
    // Zeros are passed on here, while during a session of its own a zero width or height is
    // ignored and the size kept earlier stays.
    pdf_cache_->SetSplitSizeForNextLoads(width, height);
  } else if (width != 0 && height != 0) {
    application_.split_size = std::make_pair(width, height);
  }
}

void MivoSessionSettings::KeepApplicationSplitSize() {
  std::lock_guard<std::mutex> hold(mutex_);
  if (!own_running_) return;
  uint32_t width = 0;
  uint32_t height = 0;
  // Taking the size also removes it from the page cache, so the session's loads do not use it.
  if (pdf_cache_->TakeSplitSizeForNextLoads(&width, &height)) {
    application_.split_size = std::make_pair(width, height);
  }
}

void MivoSessionSettings::SetLogFolder(const std::string& folder,
                                       unsigned level) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Remembered even when the log starts right away: a later session of its own stops that log, and
  // End needs the folder and level to start it again.
  application_log_ = LogFolder{folder, level};
  // Started now, or when the session of its own ends.
  if (!own_running_) InitDocsLog(folder, level);
}

}  // namespace MIVO
