// MivoDocsSettingsUndo: the document library's settings as they were before
// the whiteboard changed them for its session, and putting them back.
//
// The library keeps its settings across its shutdown for whoever starts it
// next, the application included: a byte order or a folder the whiteboard
// set would otherwise reach the application's own next session. Before the
// first change of a setting in a session the library's value is read (its
// read-only report keys, or the custom key itself) and kept; later changes
// of the same setting keep that first value. PutBack sets every kept value
// again and forgets them.
//
// What cannot be put back: a cache directory where the library had none
// (the library cannot unset one), and a setting the library does not report.
//
// Threads: not locked; its owner (the documents manager) calls it under its
// settings lock. Only while the document library is bound (g_mivo_docs).
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_DOCS_SETTINGS_UNDO_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_DOCS_SETTINGS_UNDO_H_

#include <map>
#include <optional>
#include <string>

class MivoDocsSettingsUndo {
 public:
  // Each sets the library's setting, keeping its value first.
  void SetRgbaType(bool revert);
  void SetTestEnv(bool test);
  void SetCacheDirectory(const std::string& directory);
  void SetCustomConfig(const std::string& key, const std::string& value);

  // Sets the kept values again, after the library's shutdown (which forgets
  // the custom configuration), and forgets them.
  void PutBack();

 private:
  std::optional<bool> rgba_;
  std::optional<bool> test_env_;
  std::optional<std::string> cache_directory_;  // "" when none was set
  std::map<std::string, std::string> custom_config_;  // "" when unset
};

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_DOCS_SETTINGS_UNDO_H_
