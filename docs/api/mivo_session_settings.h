// Whose settings the running session of the document library uses.
//
// Two users share the library in one process: the application, and the
// whiteboard library, which starts it for sessions of its own. Each owns
// what it sets. The plain setters (byte order, test environment, cache
// directory, custom keys, log folder) are the application's; the session
// keys (MIVO_DOCS_SESSION_KEY_PREFIX), which only the session user sets
// (MivoCallbackOwners::ActingForSession), carry the settings of a session
// of its own. While such a session runs, the application's values are kept
// here, apart from the ones in force, and the plain setters change only
// them; when it ends they are put in force again as the application last
// set them. At any other time the values in force are the application's.
//
// In force means: the byte order and test environment of MivoSettings, the
// content layer's cache directory, MivoSettings' custom configuration, the
// documents log's folder, and the page cache's display type and split size.
// A session of its own starts with the library's own display type (0) and
// split size (the start-up's), whatever the application set.
//
// Threads: every member may be called from any thread; one mutex orders
// them (it is taken before the settings' own lock, never after). Begin runs
// on the thread of a taken-up init, before its task is posted; End at the
// end of the teardown on "docs_mt".
#ifndef MIVO_DOCS_API_MIVO_SESSION_SETTINGS_H_
#define MIVO_DOCS_API_MIVO_SESSION_SETTINGS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace MIVO {

class MivoPdfCacheManager;
class MivoSettings;

class MivoSessionSettings {
 public:
  // The level a session's own log folder is written at.
  static constexpr unsigned kSessionLogLevel = 4;

  MivoSessionSettings(std::shared_ptr<MivoSettings> settings,
                      std::shared_ptr<MivoPdfCacheManager> pdf_cache);
  MivoSessionSettings(const MivoSessionSettings&) = delete;
  MivoSessionSettings& operator=(const MivoSessionSettings&) = delete;

  static bool IsSessionKey(const std::string& key);
  // A session key: into the running session of its own, else kept for the
  // next init. False for an unknown key or a value the key does not take.
  bool SetSessionKey(const std::string& key, const std::string& value);

  // ---- the application's plain setters and what they report ----
  void SetRgbaRevert(bool revert);
  bool IsRgbaRevert();
  void SetTestEnv(bool test);
  bool IsTestEnv();
  // `directory` already made and without its trailing separator.
  void SetCacheDirectory(const std::string& directory);
  std::string GetCacheDirectory();
  bool SetCustomConfig(const std::string& key, const std::string& value);
  std::string CustomConfigValue(const std::string& key);
  void SetLogFolder(const std::string& folder, unsigned level);
  void SetDisplayType(uint32_t type);
  // On "docs_mt", where the split size lives: the application's split size
  // for its next loads.
  void SetSplitSize(uint32_t width, uint32_t height);
  // On "docs_mt", as a session of its own starts up: a split size the
  // application set for its next loads waits for the session's end.
  void KeepApplicationSplitSize();

  // An init was taken up: the session user's (`own`) starts a session of
  // its own, with the session keys given since its last init; true then.
  // An init of the session user refused at once: the keys given for it
  // are dropped.
  bool Begin(bool own);
  void DropPending();
  // The teardown ran: a session of its own gives way to the application's
  // values; after the application's own session, its log folder is done
  // with (the teardown stopped the log).
  void End();
  bool OwnSessionRunning();

 private:
  struct Values {
    std::optional<bool> rgba;
    std::optional<bool> test_env;
    std::optional<std::string> cache_directory;
    std::optional<std::string> log_folder;
    std::map<std::string, std::string> config;
  };
  // The application's values, kept while a session of its own runs.
  struct Application {
    bool rgba = true;
    bool test_env = false;
    std::string cache_directory;
    std::map<std::string, std::string> config;
    uint32_t display_type = 0;
    std::optional<std::pair<uint32_t, uint32_t>> split_size;
  };
  struct LogFolder {
    std::string folder;
    unsigned level = 0;
  };

  // Under mutex_: puts `values` in force.
  void ApplyLocked(const Values& values);
  // Under mutex_: the log written into `folder`, or not at all.
  static void SwitchLog(const std::optional<LogFolder>& folder);

  const std::shared_ptr<MivoSettings> settings_;
  const std::shared_ptr<MivoPdfCacheManager> pdf_cache_;
  std::mutex mutex_;
  Values pending_;
  bool own_running_ = false;
  Application application_;  // while own_running_
  // The application's log folder since its last session ended.
  std::optional<LogFolder> application_log_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_SESSION_SETTINGS_H_
