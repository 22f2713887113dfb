#include "whiteboard/view/mivo_own_changes.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>

namespace {

using Gdiplus::PointF;

// Changes on their way or passed over, of every view of the process.
std::atomic<size_t> g_changes_kept{0};

// Places in the room's units: where the room holds what it was sent, and
// an echo taken back from a second view's units, which the scaling there
// and back leaves a tiny fraction of a unit off.
bool SamePlace(const PointF& a, const PointF& b) {
  return std::fabs(a.X - b.X) < 0.5f && std::fabs(a.Y - b.Y) < 0.5f;
}

size_t TextHash(const std::string& utf8) {
  return std::hash<std::string>{}(utf8);
}

}  // namespace

MivoOwnChanges::~MivoOwnChanges() { Counted(changes_, 0); }

bool MivoOwnChanges::AnyOnItsWay() { return g_changes_kept.load() != 0; }

void MivoOwnChanges::Counted(size_t before, size_t after) {
  changes_ = changes_ - before + after;
  if (after > before) {
    g_changes_kept.fetch_add(after - before);
  } else if (before > after) {
    g_changes_kept.fetch_sub(before - after);
  }
}

void MivoOwnChanges::Add(uint64_t id, const Change& change) {
  Record& record = records_[id];
  record.on_way.push_back(change);
  Counted(0, 1);
}

void MivoOwnChanges::Erase(
    std::unordered_map<uint64_t, Record>::iterator record) {
  Counted(record->second.size(), 0);
  records_.erase(record);
}

void MivoOwnChanges::Drew(uint64_t id) { Add(id, Change{Kind::kDrawing, {}}); }

void MivoOwnChanges::Moved(uint64_t id, const PointF& place) {
  Add(id, Change{Kind::kMove, place});
}

void MivoOwnChanges::EditedText(uint64_t id, const std::string& utf8) {
  Add(id, Change{Kind::kText, {}, TextHash(utf8)});
}

void MivoOwnChanges::Deleted(uint64_t id) { Add(id, Change{Kind::kDelete, {}}); }

bool MivoOwnChanges::Echoes(const Change& change, const GraphicParam& report,
                            const PointF& place) {
  if (!report.operate_finished) return false;
  switch (change.kind) {
    case Kind::kDrawing:
      // Nobody else ends a drawing made here.
      return true;
    case Kind::kMove:
      return SamePlace(change.place, place);
    case Kind::kText:
      return change.text == TextHash(report.text);
    case Kind::kDelete:
      return false;  // its word is the delete (Removed)
  }
  return false;
}

bool MivoOwnChanges::Take(const GraphicParam& report, const PointF& place) {
  auto found = records_.find(report.graphic_id);
  if (found == records_.end()) return true;
  Record& record = found->second;
  std::deque<Change>& on_way = record.on_way;
  // Whatever the room says of the item before its delete is older.
  if (!on_way.empty() && on_way.back().kind == Kind::kDelete) return false;
  // Only a drawing has reports under way, and until its end is echoed
  // they are its own.
  if (!report.operate_finished) {
    return on_way.empty() || on_way.front().kind != Kind::kDrawing;
  }
  const size_t size_before = record.size();
  auto echoed = std::find_if(
      on_way.begin(), on_way.end(),
      [&](const Change& change) { return Echoes(change, report, place); });
  if (echoed != on_way.end()) {
    // The echoes of the changes before it wait on the room's other thread.
    record.passed.insert(record.passed.end(), on_way.begin(), echoed);
    const size_t ended = static_cast<size_t>(echoed - on_way.begin()) + 1;
    on_way.erase(on_way.begin(), echoed + 1);
    record.before_load -= std::min(record.before_load, ended);
    const bool latest = on_way.empty();
    Counted(size_before, record.size());
    if (record.size() == 0) Erase(found);
    return latest;
  }
  auto passed = std::find_if(
      record.passed.begin(), record.passed.end(),
      [&](const Change& change) { return Echoes(change, report, place); });
  if (passed != record.passed.end()) {
    record.passed.erase(passed);
    Counted(size_before, record.size());
    if (record.size() == 0) Erase(found);
    return false;
  }
  // Another's change, or the room's answer to a load, which tells of the
  // changes sent before the load: they end.
  if (record.before_load != 0) {
    on_way.erase(on_way.begin(), on_way.begin() + record.before_load);
    record.before_load = 0;
    Counted(size_before, record.size());
  }
  // One the room made before it took the changes still on their way is
  // older than they are; with none, it is the newest word on the item.
  if (!on_way.empty()) {
    record.dropped_another = true;
    return false;
  }
  // The echoes passed over still wait on the room's other thread, older
  // than this report whichever of the two the room made first.
  if (record.passed.empty()) Erase(found);
  return true;
}

bool MivoOwnChanges::AwaitsEndEcho(uint64_t id) const {
  if (records_.empty()) return false;
  auto found = records_.find(id);
  return found != records_.end() && !found->second.on_way.empty() &&
         found->second.on_way.front().kind == Kind::kDrawing;
}

bool MivoOwnChanges::IsOwnEcho(const GraphicParam& report,
                               const PointF& place) const {
  if (records_.empty()) return false;
  auto found = records_.find(report.graphic_id);
  if (found == records_.end()) return false;
  auto echoes = [&](const Change& change) {
    return Echoes(change, report, place);
  };
  const Record& record = found->second;
  // Whether another's change dropped meanwhile was older than this echo
  // (or newer, and overtook it on the room's other thread) is the room's
  // to tell.
  if (record.dropped_another) return false;
  return std::any_of(record.on_way.begin(), record.on_way.end(), echoes) ||
         std::any_of(record.passed.begin(), record.passed.end(), echoes);
}

void MivoOwnChanges::Removed(uint64_t id) {
  if (records_.empty()) return;
  auto found = records_.find(id);
  if (found != records_.end()) Erase(found);
}

void MivoOwnChanges::Clear() {
  Counted(changes_, 0);
  records_.clear();
}

void MivoOwnChanges::Reloaded() {
  for (auto it = records_.begin(); it != records_.end();) {
    Record& record = it->second;
    // The echoes of the changes passed over may still come after the load
    // is asked, late on the room's other thread, and are as old as ever;
    // one that has not come by the next load never will (the room did not
    // take its change). The answer tells of what the room holds after an
    // erase.
    const size_t size_before = record.size();
    record.passed.erase(
        std::remove_if(record.passed.begin(), record.passed.end(),
                       [](const Change& change) { return change.before_load; }),
        record.passed.end());
    for (Change& change : record.passed) change.before_load = true;
    record.before_load = record.on_way.size();
    Counted(size_before, record.size());
    const bool erased =
        !record.on_way.empty() && record.on_way.back().kind == Kind::kDelete;
    if (erased || record.size() == 0) {
      auto gone = it++;
      Erase(gone);
    } else {
      ++it;
    }
  }
}

void MivoOwnChanges::Rescale(float ratio) {
  auto scale = [ratio](Change& change) {
    change.place = PointF(change.place.X * ratio, change.place.Y * ratio);
  };
  for (auto& entry : records_) {
    std::for_each(entry.second.on_way.begin(), entry.second.on_way.end(),
                  scale);
    std::for_each(entry.second.passed.begin(), entry.second.passed.end(),
                  scale);
  }
}
