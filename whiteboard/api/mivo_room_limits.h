// Bounds on what the room library reports. Counts, lengths, coordinates
// and sizes come from other participants' clients through the room; none
// of them may size an allocation or a loop unchecked. An update with a
// value beyond its bound is refused whole (never cut or clamped, which
// would keep a damaged item), and the refusal is logged once per reason
// and manager, so a participant that floods absurd updates cannot flood
// the log either.
//
// Each bound sits far above anything a working client sends, so that no
// legitimate update is ever refused; the comments say why.
//
// Threads: the functions are pure; RoomRefusals may be used from any
// thread.
#ifndef MIVO_WHITEBOARD_API_MIVO_ROOM_LIMITS_H_
#define MIVO_WHITEBOARD_API_MIVO_ROOM_LIMITS_H_

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace MIVO {

// Whiteboards in one list result, and added boards waiting for the UI
// thread. Each is a tab of the application and builds a module; a
// spreadsheet's sheets are the most a single share makes, and a room of
// ten thousand boards is no working room.
constexpr uint32_t kMaxRoomBoards = 10000;

// Points of one pen path. Pointer input reaches a board at most at a
// screen's frame rate, a few hundred points a second, so 131072 points
// are minutes of one unbroken stroke; the copy stays at 1 MiB, and the
// time the UI thread spends drawing the path stays bounded with it.
constexpr uint32_t kMaxRoomPathPoints = 1u << 17;

// A pen path's length: the sum of its segments, in canvas units. Drawing
// a path costs time in step with its length (the rasterizer sweeps every
// row each segment crosses), so a path that crosses its own area at every
// point costs minutes at the point bound. 2^21 units are some seven
// hundred page widths drawn without lifting the pen, and such a path
// draws in a second or two: about what a megabyte of ordinary strokes
// costs, so a path sent to stall the others' screens buys no more than
// the same bytes of real drawing do.
constexpr double kMaxRoomPathLength = 2097152.0;

// Bytes of an item's text. A text item holds at most 200 characters
// (4 bytes each at most in UTF-8); 64 KiB leaves room for any client's
// wider limit while bounding the copy and the scan for its end.
constexpr size_t kMaxRoomTextBytes = 64 * 1024;

// Bytes of an operator id or name, of a board's content text and of a
// presentation's extra text: ids, names, a small JSON object and the
// element a presenter clicked are each well under a kilobyte.
constexpr size_t kMaxRoomNameBytes = 4096;
constexpr size_t kMaxRoomContentBytes = 64 * 1024;
constexpr size_t kMaxRoomExtraBytes = 64 * 1024;

// A presentation's extras waiting for the UI thread, per board. Each is a
// click of the presenter's, played in turn, so they cannot be merged as
// item updates are; a presenter clicks a few times a second, and 256
// waiting means the UI thread was held for a minute or more. Beyond it a
// click is dropped, and the page shows the next one played.
constexpr int kMaxRoomExtrasWaiting = 256;

// Canvas coordinates (points and positions), in either direction. Beyond
// 2^24 a float no longer holds whole units, so nothing drawn there can be
// placed to the unit; a board's canvas is a few thousand units per page.
constexpr float kMaxRoomCoordinate = 16777216.0f;

// An item's size (pen width or text size, at a 1280-unit reference
// width): 4096 is over three reference widths, more than covers a board.
constexpr int32_t kMaxRoomItemSize = 4096;

// Scroll percents: a place within the board, between 0 and 1 for any
// working client; the slack keeps rounding and other clients' units in
// while products with board sizes stay finite.
constexpr float kMaxRoomScrollPercent = 1000.0f;

// Pages of a board's content, and each side of its aspect ratio. Documents
// of tens of thousands of pages do not reach a whiteboard; aspect sides are
// pixel or point sizes of a page.
constexpr int32_t kMaxRoomPageCount = 100000;
constexpr int32_t kMaxRoomAspectSide = 1 << 20;

// The length of `text` when it is at most `max` bytes (reading no further
// than max + 1 bytes); false when it is longer. A null text is empty.
bool RoomTextFits(const char* text, size_t max);

// Whether `value` is finite and within [-max, max].
bool RoomValueInRange(float value, float max);

// Whether every coordinate of `count` (x, y) pairs is in range.
bool RoomPointsInRange(const float* xy, size_t count);

// Whether the path through `count` (x, y) pairs, in range, is at most
// kMaxRoomPathLength long.
bool RoomPathLengthFits(const float* xy, size_t count);

// Why an update was refused; one log line per reason.
enum class RoomRefusal : uint32_t {
  kBoardCount,
  kPathPoints,
  kPathLength,
  kTextLength,
  kNameLength,
  kContentLength,
  kExtraLength,
  kExtrasWaiting,
  kBoardsWaiting,
  kCoordinate,
  kItemSize,
  kScrollPercent,
  kPageCount,
  kAspect,
  kZeroId,
  kCount,
};

// Logs the first refusal of each reason (channel 1, warning).
class RoomRefusals {
 public:
  // Logs "<handler>, <what> from the room library refused, whiteboard
  // <id>" when `reason` was not logged yet (since the last Reset).
  void Refuse(RoomRefusal reason, const char* handler, uint64_t whiteboard_id);
  // Every reason is logged once more from now on.
  void Reset() { logged_.store(0, std::memory_order_relaxed); }

 private:
  std::atomic<uint32_t> logged_{0};
};

}  // namespace MIVO

#endif  // MIVO_WHITEBOARD_API_MIVO_ROOM_LIMITS_H_
