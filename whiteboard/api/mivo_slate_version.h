// The whiteboard library's version text, as mivo_whiteboard_get_version
// returns it and as the log's banner shows it.
#ifndef MIVO_WHITEBOARD_API_MIVO_SLATE_VERSION_H_
#define MIVO_WHITEBOARD_API_MIVO_SLATE_VERSION_H_

constexpr char kMivoSlateVersionText[] = "MivoSlate 0.1.0";

#endif  // MIVO_WHITEBOARD_API_MIVO_SLATE_VERSION_H_
