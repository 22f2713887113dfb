#include "whiteboard/view/mivo_own_changes.h"

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

using Gdiplus::PointF;

// Places in the room's units: where the room holds what it was sent, and
// an echo taken back from a second view's units, which the scaling there
// and back leaves a tiny fraction of a unit off.
bool SamePlace(const PointF& a, const PointF& b) {
  return std::fabs(a.X - b.X) < 0.5f && std::fabs(a.Y - b.Y) < 0.5f;
}

size_t TextHash(const std::string& utf8) {
  return std::hash<std::string>{}(utf8);
}

template <typename T>
void KeepLatest(std::vector<T>* kept, const T& value, size_t most) {
  if (kept->size() >= most) kept->erase(kept->begin());
  kept->push_back(value);
}

}  // namespace

void MivoOwnChanges::Drew(uint64_t id) {
  Record& record = records_[id];
  record.latest = Kind::kDrawing;
  record.end_awaited = true;
}

void MivoOwnChanges::Moved(uint64_t id, const PointF& place) {
  Record& record = records_[id];
  record.latest = Kind::kMove;
  record.move_echoed = false;
  KeepLatest(&record.places, place, kPlacesKept);
}

void MivoOwnChanges::EditedText(uint64_t id, const std::string& utf8) {
  Record& record = records_[id];
  record.latest = Kind::kText;
  KeepLatest(&record.texts, TextHash(utf8), kTextsKept);
}

void MivoOwnChanges::Deleted(uint64_t id) {
  records_[id].latest = Kind::kDelete;
}

bool MivoOwnChanges::EchoesLatest(const Record& record,
                                  const GraphicParam& report,
                                  const PointF& place) {
  if (!report.operate_finished) return false;
  switch (record.latest) {
    case Kind::kDrawing:
      return record.end_awaited;
    case Kind::kMove:
      return !record.places.empty() && SamePlace(record.places.back(), place);
    case Kind::kText:
      return !record.texts.empty() &&
             record.texts.back() == TextHash(report.text);
    case Kind::kDelete:
      return false;
  }
  return false;
}

bool MivoOwnChanges::EchoesEarlier(const Record& record,
                                   const GraphicParam& report,
                                   const PointF& place) {
  // Until the finished echo of a drawing made here, every report of the
  // item is one of its drawing.
  if (record.end_awaited) return true;
  if (!report.operate_finished) return false;
  if (std::any_of(record.places.begin(), record.places.end(),
                  [&place](const PointF& p) { return SamePlace(p, place); })) {
    return true;
  }
  if (record.texts.empty()) return false;
  const size_t text = TextHash(report.text);
  return std::find(record.texts.begin(), record.texts.end(), text) !=
         record.texts.end();
}

bool MivoOwnChanges::Take(const GraphicParam& report, const PointF& place,
                          bool moving) {
  auto found = records_.find(report.graphic_id);
  if (found == records_.end()) return true;
  Record& record = found->second;
  if (record.latest == Kind::kDelete) {
    // Whatever the room says of the item before its delete is older.
    if (report.operate_finished) record.end_awaited = false;
    return false;
  }
  if (EchoesLatest(record, report, place)) {
    // The room has caught up with this view: the echoes of the earlier
    // changes came before. Those of a move may yet come late from the
    // room's other thread, and its places are kept until the next press or
    // the end of the move (ForgetEchoedMoves), or another's change.
    if (record.latest == Kind::kMove) {
      record.end_awaited = false;
      record.texts.clear();
      record.move_echoed = true;
    } else {
      records_.erase(found);
    }
    return true;
  }
  const bool earlier = EchoesEarlier(record, report, place);
  if (report.operate_finished) record.end_awaited = false;
  // Another's change after the room caught up with this view's move: what
  // comes now is newer than every place kept.
  if (!earlier && record.move_echoed && !moving) records_.erase(found);
  return !earlier;
}

bool MivoOwnChanges::AwaitsEndEcho(uint64_t id) const {
  if (records_.empty()) return false;
  auto found = records_.find(id);
  return found != records_.end() && found->second.end_awaited;
}

MivoOwnChanges::MoveEcho MivoOwnChanges::MoveEchoOf(
    uint64_t id, const PointF& place) const {
  if (records_.empty()) return MoveEcho::kNone;
  auto found = records_.find(id);
  if (found == records_.end() || found->second.places.empty()) {
    return MoveEcho::kNone;
  }
  const std::vector<PointF>& places = found->second.places;
  if (SamePlace(places.back(), place)) return MoveEcho::kLastStep;
  return std::any_of(places.begin(), places.end(),
                     [&place](const PointF& p) { return SamePlace(p, place); })
             ? MoveEcho::kEarlierStep
             : MoveEcho::kNone;
}

void MivoOwnChanges::ForgetEchoedMoves() {
  for (auto it = records_.begin(); it != records_.end();) {
    if (it->second.latest == Kind::kMove && it->second.move_echoed) {
      it = records_.erase(it);
    } else {
      ++it;
    }
  }
}

void MivoOwnChanges::Rescale(float ratio) {
  for (auto& entry : records_) {
    for (PointF& place : entry.second.places) {
      place = PointF(place.X * ratio, place.Y * ratio);
    }
  }
}
