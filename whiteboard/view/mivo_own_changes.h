// What this view changed of each item and the room has not echoed yet: a
// stroke, shape or text drawn here and ended, each step of a move, each
// text an edit sent, and an erase.
//
// The room reports an item whole after every change it takes, in order,
// this client's own changes included, and late by however far off it is.
// While changes of an item made here are on their way (sent, their echo not
// come), every report of the item the room made before the latest of them
// is older than what the item shows, and applying it would show the item
// going back through its past states. Take tells: each change on its way
// waits for its own echo, in the order it was sent, so a report is the
// echo of one of them only while that one is on its way, never by its
// content alone. The echo of the latest is applied and ends the record;
// the echoes before it and every other report of the item meanwhile
// (another participant's change the room made before it took the latest
// one here, which that one then overrode) are dropped. With nothing on its
// way, every report is applied as it comes, whatever it equals.
//
// The room may hand its reports over on two threads: an echo can then
// overtake the one before it, which waited on the other thread. The
// changes it passed over stay until their echoes come (dropped as older),
// after the record's latest change and another's report if need be.
// Whether another's change
// dropped meanwhile was older than the latest echo is then the room's to
// tell (IsOwnEcho: the caller asks the room for the board).
//
// A record ends with the echo of its latest change and of those it passed
// over, with the room's delete of the item (Removed) or its clear of the
// board (Clear). A load of the board (Reloaded): the room's answer tells
// what it holds. An erase ends at once, so that an item whose delete the
// room never carried out comes back with the answer; the changes sent
// before the load end with the first report of the item that echoes none
// of the record's changes, which the room made after all of them. A change
// passed over ends with its own echo, however late on the room's other
// thread, or at the second load after it was passed over. Memory
// is what is on its way, with no bound of its own; looking a report up
// costs one hash lookup, and none while no record is kept.
//
// Places are in the room's units, as this view sends them and takes back
// its reports. Threads: the board's UI thread only, but AnyOnItsWay.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "whiteboard/view/mivo_whiteboard_services.h"
#include "xplatform/mivowin/gdiplus.h"

class MivoOwnChanges {
 public:
  MivoOwnChanges() = default;
  MivoOwnChanges(const MivoOwnChanges&) = delete;
  MivoOwnChanges& operator=(const MivoOwnChanges&) = delete;
  ~MivoOwnChanges();

  // Moved, EditedText and Deleted are called before the change goes to
  // the room, so that its echo finds it on its way (AnyOnItsWay).
  // Item `id` drawn or typed here ends: every report of it until its
  // finished one echoes its drawing.
  void Drew(uint64_t id);
  // A move puts item `id` at `place`.
  void Moved(uint64_t id, const Gdiplus::PointF& place);
  // An edit gives text item `id` the text `utf8`.
  void EditedText(uint64_t id, const std::string& utf8);
  // Item `id` is erased here: every report of it until the room's delete
  // is older.
  void Deleted(uint64_t id);

  // Whether to apply `report`, whose place is `place` in the room's units.
  bool Take(const GraphicParam& report, const Gdiplus::PointF& place);

  // Whether the finished report of `id` to come is the echo of the end of
  // its drawing here.
  bool AwaitsEndEcho(uint64_t id) const;
  // Whether `report` at `place` is the echo of a change of its item made
  // here that is on its way, or one an echo passed over; not once a report
  // of another's change was dropped meanwhile.
  bool IsOwnEcho(const GraphicParam& report,
                 const Gdiplus::PointF& place) const;

  // The room deleted item `id`, or cleared the board: whatever comes
  // after is newer than every change made here.
  void Removed(uint64_t id);
  void Clear();
  // The board was asked of the room again (see above).
  void Reloaded();
  // The room's units were multiplied by `ratio` (this view's zoom).
  void Rescale(float ratio);
  bool empty() const { return records_.empty(); }

  // Any thread: whether a change made here, by any view of the process,
  // awaits its echo. The room's reports are then handed to the UI thread
  // one by one, not merged into the newest of an item: every echo is
  // counted.
  static bool AnyOnItsWay();

 private:
  enum class Kind { kDrawing, kMove, kText, kDelete };
  struct Change {
    Kind kind;
    Gdiplus::PointF place;  // kMove
    size_t text = 0;        // kText: its hash
    // Passed over before a load of the board was asked: the next load
    // ends it (Reloaded).
    bool before_load = false;
  };
  struct Record {
    std::deque<Change> on_way;  // sent first, first
    // Passed over by a later change's echo: their own echoes are older.
    std::vector<Change> passed;
    // The first of `on_way` a load of the board was asked after: the
    // room's answer tells of them, and a report that echoes none of the
    // record's changes ends them (Reloaded).
    size_t before_load = 0;
    // A report that echoed none of them was dropped as older.
    bool dropped_another = false;
    size_t size() const { return on_way.size() + passed.size(); }
  };

  static bool Echoes(const Change& change, const GraphicParam& report,
                     const Gdiplus::PointF& place);
  // The change `id` gets, on its way.
  void Add(uint64_t id, const Change& change);
  void Erase(std::unordered_map<uint64_t, Record>::iterator record);
  // Keeps AnyOnItsWay's count: `before` changes were kept, now `after`.
  void Counted(size_t before, size_t after);

  std::unordered_map<uint64_t, Record> records_;
  size_t changes_ = 0;  // on their way or passed over, of every record
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_
