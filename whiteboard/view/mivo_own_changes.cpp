#include "whiteboard/view/mivo_own_changes.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <functional>
#include <unordered_set>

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

int64_t MivoOwnChanges::SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t MivoOwnChanges::LongestEchoNs() const {
  return std::max<int64_t>(0, delay_->Longest(clock_()));
}

int64_t MivoOwnChanges::LostAfterNs() const {
  const int64_t floor = int64_t{kLostFloorMs} * 1000000;
  const int64_t window = int64_t{MivoRoomDelay::kWindowMs} * 1000000;
  // The room's delay from a while before the oldest change still waiting
  // went, and since: what it waits for is as late as the room was then or
  // has been since.
  int64_t since = clock_();
  for (const auto& entry : records_) {
    if (entry.second.size() != 0) {
      since = std::min(since, entry.second.waiting_since);
    }
  }
  const int64_t delay = delay_->LongestSince(since - window);
  // A room whose echoes took longer than a few seconds: its round trip,
  // several times over.
  if (delay > floor / kLostEchoDelays) return delay * kLostEchoDelays;
  return floor;
}

void MivoOwnChanges::SampleDelay(int64_t sent_ns) {
  delay_->Sample(sent_ns, delay_->HandedNs(clock_()));
}

void MivoOwnChanges::Add(uint64_t id, const Change& change) {
  Record& record = records_[id];
  // Its first change on its way (once per gesture on the item, not per
  // step): the wait for an echo starts now.
  if (record.on_way.empty()) {
    record.waiting_since = clock_();
    record.first_echo_timed = false;
    record.echoes_seen = record.echoes;
  }
  record.on_way.push_back(change);
  Counted(0, 1);
}

void MivoOwnChanges::Hold(Record& record, const GraphicParam& report) {
  if (record.held) {
    *record.held = report;
  } else {
    record.held = std::make_unique<GraphicParam>(report);
  }
}

void MivoOwnChanges::Echoed(Record& record) {
  ++record.echoes;
  // A report held before it is older than it.
  record.held.reset();
  if (record.first_echo_timed) return;
  record.first_echo_timed = true;
  SampleDelay(record.waiting_since);
}

void MivoOwnChanges::Erase(
    std::unordered_map<uint64_t, Record>::iterator record) {
  Counted(record->second.size(), 0);
  records_.erase(record);
}

bool MivoOwnChanges::HasDrawing(const std::vector<Change>& changes) {
  return std::any_of(changes.begin(), changes.end(), [](const Change& c) {
    return c.kind == Kind::kDrawing;
  });
}

void MivoOwnChanges::EndedByBound(Record& record, int64_t now) {
  // The first late echo to come is of the oldest late change: timed from
  // when that went out, unless an echo of its gesture already was.
  if (record.late.empty() || record.late_timed) {
    record.late_sent = record.waiting_since;
    record.late_timed = record.first_echo_timed;
  }
  for (Change& change : record.late) change.latest = false;
  // An erase has no echo to know (its word is the delete, Removed).
  auto keep = [&record](const Change& change) {
    if (change.kind == Kind::kDelete) return;
    record.late.push_back(change);
    record.late.back().before_load = false;
    record.late.back().latest = false;
  };
  std::for_each(record.passed.begin(), record.passed.end(), keep);
  std::for_each(record.on_way.begin(), record.on_way.end(), keep);
  if (!record.on_way.empty() && record.on_way.back().kind != Kind::kDelete) {
    record.late.back().latest = true;
  }
  Counted(record.size(), 0);
  record.on_way.clear();
  record.passed.clear();
  record.before_load = 0;
  record.dropped_another = false;
  record.held.reset();
  record.late_since = now;
}

bool MivoOwnChanges::TakeLate(Record& record,
                              std::vector<Change>::iterator echoed) {
  // Applied only when it leaves the item as this view last put it.
  const bool apply = echoed->latest && record.on_way.empty();
  record.late.erase(echoed);
  if (!record.late_timed) {
    record.late_timed = true;
    SampleDelay(record.late_sent);
  }
  return apply;
}

void MivoOwnChanges::Drew(uint64_t id) { Add(id, Change{Kind::kDrawing, {}}); }

void MivoOwnChanges::Moved(uint64_t id, const PointF& place) {
  Add(id, Change{Kind::kMove, place});
}

void MivoOwnChanges::EditedText(uint64_t id, const std::string& utf8) {
  Add(id, Change{Kind::kText, {}, TextHash(utf8)});
}

void MivoOwnChanges::Deleted(uint64_t id) { Add(id, Change{Kind::kDelete, {}}); }

std::vector<GraphicParam> MivoOwnChanges::Refused(uint64_t id) {
  std::vector<GraphicParam> newest;
  auto found = records_.find(id);
  if (found == records_.end() || found->second.on_way.empty()) return newest;
  Record& record = found->second;
  const size_t size_before = record.size();
  record.on_way.pop_back();
  record.before_load = std::min(record.before_load, record.on_way.size());
  Counted(size_before, record.size());
  // With nothing else on its way, what the room said of the item meanwhile
  // is no longer older than anything of this view's.
  if (record.on_way.empty()) {
    record.dropped_another = false;
    if (record.held) {
      newest.push_back(std::move(*record.held));
      record.held.reset();
    }
  }
  if (record.done()) Erase(found);
  return newest;
}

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
  // Whatever the room says of the item before its delete is older; if the
  // delete is lost, the last of it is what the room holds.
  if (!on_way.empty() && on_way.back().kind == Kind::kDelete) {
    if (report.operate_finished) Hold(record, report);
    return false;
  }
  // Only a drawing has reports under way, and until its end is echoed
  // they are its own, late ones too.
  if (!report.operate_finished) {
    if (!on_way.empty()) return on_way.front().kind != Kind::kDrawing;
    return !HasDrawing(record.late);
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
    Echoed(record);
    const bool latest = on_way.empty();
    Counted(size_before, record.size());
    if (record.done()) Erase(found);
    return latest;
  }
  auto passed = std::find_if(
      record.passed.begin(), record.passed.end(),
      [&](const Change& change) { return Echoes(change, report, place); });
  if (passed != record.passed.end()) {
    record.passed.erase(passed);
    ++record.echoes;
    Counted(size_before, record.size());
    if (record.done()) Erase(found);
    return false;
  }
  // The echo of a change the bound ended: the room is slower than the
  // bound, not lost.
  auto late = std::find_if(
      record.late.begin(), record.late.end(),
      [&](const Change& change) { return Echoes(change, report, place); });
  if (late != record.late.end()) {
    const bool apply = TakeLate(record, late);
    if (record.done()) Erase(found);
    return apply;
  }
  // One the room made before it took the changes still on their way is
  // older than they are; with none, it is the newest word on the item. So
  // is the room's answer to a load while changes sent before the load
  // are on their way: it comes after their echoes, unless they are lost,
  // which only the answer's end tells (AnswerEnded). Either is kept for
  // then.
  if (!on_way.empty()) {
    record.dropped_another = true;
    Hold(record, report);
    return false;
  }
  // The echoes passed over still wait on the room's other thread, older
  // than this report whichever of the two the room made first.
  if (record.done()) Erase(found);
  return true;
}

bool MivoOwnChanges::AwaitsEndEcho(uint64_t id) const {
  if (records_.empty()) return false;
  auto found = records_.find(id);
  if (found == records_.end()) return false;
  const Record& record = found->second;
  return (!record.on_way.empty() &&
          record.on_way.front().kind == Kind::kDrawing) ||
         HasDrawing(record.late);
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
         std::any_of(record.passed.begin(), record.passed.end(), echoes) ||
         std::any_of(record.late.begin(), record.late.end(), echoes);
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
    // take its change).
    const size_t size_before = record.size();
    record.passed.erase(
        std::remove_if(record.passed.begin(), record.passed.end(),
                       [](const Change& change) { return change.before_load; }),
        record.passed.end());
    for (Change& change : record.passed) change.before_load = true;
    // The answer's end lets go of the late changes: their echoes come
    // ahead of it.
    for (Change& change : record.late) change.before_load = true;
    record.before_load = record.on_way.size();
    // The answer tells of the item again.
    record.held.reset();
    Counted(size_before, record.size());
    if (record.done()) {
      auto gone = it++;
      Erase(gone);
    } else {
      ++it;
    }
  }
}

std::vector<GraphicParam> MivoOwnChanges::AnswerEnded() {
  std::vector<GraphicParam> newest;
  for (auto it = records_.begin(); it != records_.end();) {
    Record& record = it->second;
    record.late.erase(
        std::remove_if(record.late.begin(), record.late.end(),
                       [](const Change& change) { return change.before_load; }),
        record.late.end());
    if (record.before_load != 0) {
      // Their echoes would have come ahead of the answer: the room never
      // carried them out.
      const size_t size_before = record.size();
      record.on_way.erase(record.on_way.begin(),
                          record.on_way.begin() + record.before_load);
      record.before_load = 0;
      Counted(size_before, record.size());
      // With changes sent since still on their way, what was dropped
      // stays older than they are.
      if (record.on_way.empty() && record.held) {
        newest.push_back(std::move(*record.held));
        record.held.reset();
      }
    }
    if (record.done()) {
      auto gone = it++;
      Erase(gone);
    } else {
      ++it;
    }
  }
  return newest;
}

std::vector<GraphicParam> MivoOwnChanges::EndLost(
    bool* ended, const std::vector<uint64_t>& held) {
  std::vector<GraphicParam> newest;
  if (records_.empty()) return newest;
  const int64_t now = clock_();
  if (now < next_lost_check_ns_) return newest;
  next_lost_check_ns_ = now + int64_t{kLostCheckMs} * 1000000;
  const int64_t bound = LostAfterNs();
  // A large selection moved holds thousands of items, each with a record:
  // one hash lookup per record, not a pass over the held ids. Its steps
  // (hashes and comparisons of ids) are counted.
  uint64_t* steps = &held_lookup_steps_;
  auto hash = [steps](uint64_t id) {
    ++*steps;
    return std::hash<uint64_t>{}(id);
  };
  auto equal = [steps](uint64_t a, uint64_t b) {
    ++*steps;
    return a == b;
  };
  const std::unordered_set<uint64_t, decltype(hash), decltype(equal)>
      held_ids(held.begin(), held.end(), held.size(), hash, equal);
  for (auto it = records_.begin(); it != records_.end();) {
    Record& record = it->second;
    // The gesture under way holds the item: it stays the user's.
    if (!held_ids.empty() && held_ids.count(it->first) != 0) {
      ++it;
      continue;
    }
    // Late changes whose answer never ended, or whose load was never
    // asked: no echo of them is waited for any longer.
    if (!record.late.empty() && now - record.late_since >= bound) {
      record.late.clear();
    }
    if (record.size() != 0 && record.echoes != record.echoes_seen) {
      // An echo came since the last look: what is left waits from now.
      record.echoes_seen = record.echoes;
      record.waiting_since = now;
    } else if (record.size() != 0 && now - record.waiting_since >= bound) {
      if (record.held) newest.push_back(std::move(*record.held));
      if (ended != nullptr) *ended = true;
      EndedByBound(record, now);
    }
    if (record.done()) {
      auto gone = it++;
      Erase(gone);
    } else {
      ++it;
    }
  }
  return newest;
}

void MivoOwnChanges::Rescale(float ratio) {
  auto scale = [ratio](Change& change) {
    change.place = PointF(change.place.X * ratio, change.place.Y * ratio);
  };
  for (auto& entry : records_) {
    // Held in the old units; the zoom's load tells of the item again.
    entry.second.held.reset();
    std::for_each(entry.second.on_way.begin(), entry.second.on_way.end(),
                  scale);
    std::for_each(entry.second.passed.begin(), entry.second.passed.end(),
                  scale);
    std::for_each(entry.second.late.begin(), entry.second.late.end(), scale);
  }
}
