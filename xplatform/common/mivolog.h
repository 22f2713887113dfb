// Base log hook: the base library formats one text line per message and
// hands it to a callback that the hosting code registers. Without a callback
// nothing is formatted and nothing happens.
//
// Two entry points with their own thresholds and callbacks:
//   mivolog_write  - the log of the network client (channels 0 and 1; in the
//                    whiteboard library also channel 3),
//   mivolog_report - the base library's own reports of misuse.
// A line reads
//   [2021-04-16 12:30:05][4012345][error ][hc:7788][module:212]: text
// and is cut at 10240 characters followed by "...".
//
// Callbacks are set once for the life of the library; thresholds may change
// at any time. Registration is meant for start-up, before logging begins.
#ifndef MIVO_XPLATFORM_COMMON_MIVOLOG_H_
#define MIVO_XPLATFORM_COMMON_MIVOLOG_H_

#include "xplatform/common/mivodefs.h"

MIVO_BEGIN_C

// Levels: 0 import, 1 error, 2 warning, 3 notice, 4 debug. A line passes when
// its level is at most the threshold.
enum {
  MIVOLOG_IMPORT = 0,
  MIVOLOG_ERROR = 1,
  MIVOLOG_WARN = 2,
  MIVOLOG_NOTICE = 3,
  MIVOLOG_DEBUG = 4,
};

// Largest number of characters of a line before the "..." of a cut.
#define MIVOLOG_LINE_MAX 10240

// Receives one finished line (NUL-terminated). prefix_length is the number of
// characters before the message text. The result is ignored.
typedef int (*mivolog_callback)(unsigned level, const char* module,
                                unsigned line, const char* text,
                                int prefix_length);
// Supplies a second time stamp (seconds since 1970) printed after the local
// time of each line.
typedef int64 (*mivolog_clock_cb)(void);
// Receives one binary record of mivolog_write_binary.
typedef void (*mivolog_binary_cb)(u32 id, const u8* record, int length);

// Channel 0 and 1 each have a threshold and a callback; other channels drop
// the line (channel 3 is accepted after mivolog_enable_channel3).
void mivolog_write(unsigned channel, int level, const char* module, int line,
                   const char* fmt, ...) MIVO_PRINTF_FORMAT(5, 6);

// Whether a line of `level` on `channel` would be written now (a callback is
// set and the level passes the threshold). Lets hot paths skip computing the
// arguments of lines that are filtered out; mivolog_write checks again.
int mivolog_would_write(unsigned channel, int level);

// The base library's own reports: module words "event", "lock", "thread", ...
void mivolog_report(int level, const char* module, int line,
                    const char* fmt, ...) MIVO_PRINTF_FORMAT(4, 5);

// Channel 0 sets the channel-0 threshold; channels 1 and 2 set the channel-1
// threshold; other channels change nothing. Returns 0.
int mivolog_set_level(unsigned channel, int level);
int mivolog_set_report_level(int level);

// Channel 0 or 1 (3 once enabled): stores cb when the channel has none and
// returns 0, else 17 with errno 17. Other channels: 0, nothing stored.
int mivolog_set_callback(int channel, mivolog_callback cb);
// Store once: 0, or 17 with errno 17 when already set.
int mivolog_set_report_callback(mivolog_callback cb);
int mivolog_set_clock_callback(mivolog_clock_cb cb);
int mivolog_set_context(void* context);
// Only channel 2 stores (once, else 17 / errno 17); other channels return 0.
int mivolog_set_binary_callback(int channel, mivolog_binary_cb cb);

mivolog_callback mivolog_get_callback(void);  // the channel-1 callback
mivolog_binary_cb mivolog_get_binary_callback(void);
void* mivolog_get_context(void);

// The whiteboard library's copy of the base library accepts channel 3: the
// channel-1 threshold with a callback of its own. Call once at start-up.
void mivolog_enable_channel3(void);

// Builds a binary record of `count` (type code, value) pairs and hands it to
// the binary callback when one is set. Type codes: 1 byte; 2, 3, 6, 9 int;
// 4, 5 double (8 bytes); 7 double as "%.2f"; 8 text (const char*).
void mivolog_write_binary(unsigned channel, u32 id, u16 tag, int count, ...);

// Nothing to release; kept for the whiteboard library's shutdown call.
void mivolog_uninit(void);

MIVO_END_C

#endif  // MIVO_XPLATFORM_COMMON_MIVOLOG_H_
