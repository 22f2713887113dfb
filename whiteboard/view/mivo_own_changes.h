// What this view changed of each item and the room has not echoed yet: a
// stroke, shape or text drawn here and ended, the places a move put an
// item, the texts an edit gave it, and an erase.
//
// The room reports an item whole after every change it takes, in order,
// this client's own changes included, and late by however far off it is.
// Until the echo of the latest change made here to an item comes, the
// reports of the item that echo the earlier ones are older than what the
// item shows, and applying them would show the item going back through
// its past states. Take tells them apart: a report that echoes one of the
// item's own changes but not its latest is dropped; the echo of the latest
// is applied and ends the item's record; a report that echoes none is
// another participant's change, applied as it comes.
//
// A record ends with the echo of its latest change; a move's places stay
// past that echo, for echoes of its earlier steps still on the room's
// other thread, until the next press, the end of the move or another's
// change. Any record ends with the room's delete of the item (Removed) or
// its clear of the board (Clear). Looking a report up costs one hash lookup, and none
// while no record is kept.
//
// Places are in the room's units, as this view sends them and takes back
// its reports. Threads: no locking; the board's UI thread only.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/mivowin/gdiplus.h"

class MivoOwnChanges {
 public:
  // Places and texts kept per item, the latest last; beyond these the
  // oldest is forgotten, and its echo then reads as another's change.
  static constexpr size_t kPlacesKept = 64;
  static constexpr size_t kTextsKept = 512;

  // Item `id` drawn or typed here has ended: every report of it until its
  // finished one echoes its drawing.
  void Drew(uint64_t id);
  // A move put item `id` at `place`.
  void Moved(uint64_t id, const Gdiplus::PointF& place);
  // An edit gave text item `id` the text `utf8`.
  void EditedText(uint64_t id, const std::string& utf8);
  // Item `id` was erased here: every report of it until the room's delete
  // is older.
  void Deleted(uint64_t id);

  // Whether to apply `report`, whose place is `place` in the room's units.
  // `moving`: a move of the selection is under way here, whose echoes may
  // still come after the latest one seen (ForgetEchoedMoves ends them).
  bool Take(const GraphicParam& report, const Gdiplus::PointF& place,
            bool moving);

  // Whether the finished report of `id` to come is the echo of the end of
  // its drawing here.
  bool AwaitsEndEcho(uint64_t id) const;
  // Which place of the moves made here a finished report of `id` at
  // `place` echoes.
  enum class MoveEcho { kNone, kEarlierStep, kLastStep };
  MoveEcho MoveEchoOf(uint64_t id, const Gdiplus::PointF& place) const;

  // A move of the selection ended: the records whose latest place the
  // room has echoed end too.
  void ForgetEchoedMoves();
  // The room deleted item `id`, or cleared the board: whatever comes
  // after is newer than every change made here.
  void Removed(uint64_t id) {
    if (!records_.empty()) records_.erase(id);
  }
  void Clear() { records_.clear(); }
  // The room's units were multiplied by `ratio` (this view's zoom).
  void Rescale(float ratio);
  bool empty() const { return records_.empty(); }

 private:
  enum class Kind { kDrawing, kMove, kText, kDelete };
  struct Record {
    Kind latest = Kind::kDrawing;
    bool end_awaited = false;
    // The latest place came back while a move was under way.
    bool move_echoed = false;
    std::vector<Gdiplus::PointF> places;
    std::vector<size_t> texts;  // hashes
  };
  // Whether `report` echoes the latest change of `record`.
  static bool EchoesLatest(const Record& record, const GraphicParam& report,
                           const Gdiplus::PointF& place);
  // Whether it echoes one of the changes before.
  static bool EchoesEarlier(const Record& record, const GraphicParam& report,
                            const Gdiplus::PointF& place);
  std::unordered_map<uint64_t, Record> records_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_
