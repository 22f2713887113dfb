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
// board (Clear). A load of the board (Reloaded): the room's answer comes
// after the echoes of every change it took before the load, so a report
// that echoes none of the changes sent before the load while they are on
// their way is older than the echoes still to come: it is dropped and the
// record kept (it may be another's change made before them). Once the
// answer is over (AnswerEnded), the changes sent before the load that are
// still on their way were never carried out (an erase or move lost on a
// dropped connection): they end, and the last report of the item dropped
// since the load, the room's newest word on it, is handed back to be
// applied. A change passed over ends with its own echo,
// however late on the room's other thread, or at the second load after it
// was passed over.
//
// A change the room refused at once (its sequence 0: Refused) was never
// carried out and no echo of it comes: it ends then, and the changes sent
// before it keep waiting for their own echoes; with none left, the last
// report of the item dropped meanwhile is the room's word, handed back to
// be applied.
//
// A change is also taken as lost when its record has had no echo for
// LostAfterNs (several times the room's delay, at least kLostFloorMs):
// EndLost ends the record and hands back the last report of
// the item dropped meanwhile; the caller asks the room for the board,
// whose answer shows what the room holds of an item nothing reported.
// EndLost passes over the items a gesture under way holds (the caller
// names them): their changes wait for the gesture's end.
// A room slower than the bound was not lost, only late: what the bound
// ended stays known (the record's late changes) until the answer to a
// load asked after it is over, or for another LostAfterNs. A late echo of
// one of them is timed, so that the bound follows the room's delay from
// the first late echo on, and is dropped as older unless it echoes the
// latest of them with nothing sent since; every other report is the
// room's word and applied. A slow room thus costs at most its first
// change. Late changes wait for no echo: they do not count as on their
// way (AnyOnItsWay).
//
// The room's delay is the room's (MivoRoomDelay, shared by every board of
// the room: ShareDelay): the first echo of a gesture's changes, and the
// first late echo, are timed from when the room handed them over (the
// word being applied, MivoRoomDelay::Handing) and sampled there. The bound
// is judged by the room's delay since a while before the oldest change
// still waiting was sent, and whatever came since: a slow spell or a UI
// thread held up long ago does not make a later change wait longer, and a
// room that is slow all along is known as slow for the change sent after
// its last echo.
//
// Memory is what is on its way, and at most one report dropped per item,
// with no bound of its own; looking a report up costs one hash lookup,
// and none while no record is kept. The clock is read once when an item's
// changes start to be on their way, once at the first echo of them, and
// at most every kLostCheckMs by EndLost; never per change or per echo.
//
// Places are in the room's units, as this view sends them and takes back
// its reports. Threads: the board's UI thread only, but AnyOnItsWay.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "whiteboard/view/mivo_room_delay.h"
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

  // The room refused at once the change of item `id` made last (its
  // sequence 0; see above): the reports to apply now, at most one.
  std::vector<GraphicParam> Refused(uint64_t id);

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
  // The room's answer to the last load is over (see above): the reports
  // to apply now, in this view's units, at most one per item.
  std::vector<GraphicParam> AnswerEnded();
  // Ends the records that had no echo for LostAfterNs (see above), but
  // those of the items in `held`, unless the last look was less than
  // kLostCheckMs ago: the reports to apply now; `*ended` is set when a
  // record ended. Also lets go of late changes kept for LostAfterNs. A
  // look costs in proportion to the records and the held ids (a hash
  // lookup each), however many both are.
  std::vector<GraphicParam> EndLost(bool* ended,
                                    const std::vector<uint64_t>& held = {});
  // How far the room is now (the longest delay of the room's recent
  // words, MivoRoomDelay::Longest; 0 when nothing is known), and the time
  // after which a change with no echo is taken as lost.
  int64_t LongestEchoNs() const;
  // The steps EndLost has taken so far telling whether an item is among
  // `held`: what a look of the bound costs for a selection being moved.
  uint64_t HeldLookupSteps() const { return held_lookup_steps_; }
  int64_t LostAfterNs() const;
  // The room's delay is sampled into and read from `delay` (not owned; it
  // outlives this), one for every board of the room; null: a delay of this
  // object's own.
  void ShareDelay(MivoRoomDelay* delay) {
    delay_ = delay != nullptr ? delay : &own_delay_;
  }
  static constexpr int kLostFloorMs = 3000;
  static constexpr int kLostEchoDelays = 4;
  static constexpr int kLostCheckMs = 50;
  // Where the time comes from (nanoseconds, monotonic); tests set their
  // own.
  using Clock = int64_t (*)();
  void UseClock(Clock clock) { clock_ = clock; }
  int64_t NowNs() const { return clock_(); }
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
    // ends it (Reloaded). Of a late change: the answer's end lets go of
    // it (AnswerEnded).
    bool before_load = false;
    // Of the late changes: the latest the record had on its way when the
    // bound ended them.
    bool latest = false;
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
    // The last report dropped since the last load or echo, in this view's
    // units: the room's newest word on the item once its changes are
    // lost.
    std::unique_ptr<GraphicParam> held;
    // Since when the first of `on_way` has waited (the clock), and whether
    // its delay is yet to be measured; echoes counted, and the count when
    // EndLost last looked.
    int64_t waiting_since = 0;
    bool first_echo_timed = false;
    uint64_t echoes = 0;
    uint64_t echoes_seen = 0;
    // What the bound ended (EndLost), kept to know late echoes by; when
    // the first of them was sent and whether a late echo timed it yet,
    // and when the bound ended them.
    std::vector<Change> late;
    int64_t late_sent = 0;
    bool late_timed = true;
    int64_t late_since = 0;
    size_t size() const { return on_way.size() + passed.size(); }
    bool done() const { return size() == 0 && late.empty(); }
  };

  static bool Echoes(const Change& change, const GraphicParam& report,
                     const Gdiplus::PointF& place);
  // The change `id` gets, on its way.
  void Add(uint64_t id, const Change& change);
  void Erase(std::unordered_map<uint64_t, Record>::iterator record);
  // Keeps AnyOnItsWay's count: `before` changes were kept, now `after`.
  void Counted(size_t before, size_t after);
  // `report` is dropped: kept as the room's newest word on the item.
  static void Hold(Record& record, const GraphicParam& report);
  // An echo of `record`'s changes came.
  void Echoed(Record& record);
  // The bound ended what `record` had on its way: kept as late changes.
  void EndedByBound(Record& record, int64_t now);
  // A late echo of `record` came (see above): whether to apply it.
  bool TakeLate(Record& record, std::vector<Change>::iterator echoed);
  // Whether a drawing made here is among `changes`.
  static bool HasDrawing(const std::vector<Change>& changes);
  static int64_t SteadyNowNs();

  std::unordered_map<uint64_t, Record> records_;
  size_t changes_ = 0;  // on their way or passed over, of every record
  // The room's delay is sampled when `sent_ns` was answered by the word
  // being applied.
  void SampleDelay(int64_t sent_ns);

  Clock clock_ = &SteadyNowNs;
  MivoRoomDelay own_delay_;
  MivoRoomDelay* delay_ = &own_delay_;
  int64_t next_lost_check_ns_ = 0;
  uint64_t held_lookup_steps_ = 0;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_OWN_CHANGES_H_
