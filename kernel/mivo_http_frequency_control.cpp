#include "kernel/mivo_http_frequency_control.h"

#include <atomic>

#include "kernel/mivo_connection_util.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace CONNECTION {

namespace {

std::atomic<u64> g_window_ms_for_testing{0};

std::string KeyOf(const std::string& url) {
  return url.substr(0, url.find('?'));
}

}  // namespace

u64 HttpFrequencyControl::WindowMs() {
  const u64 testing = g_window_ms_for_testing.load();
  return testing != 0 ? testing : kWindowMs;
}

void HttpFrequencyControl::SetWindowMsForTesting(u64 ms) {
  g_window_ms_for_testing.store(ms);
}

bool HttpFrequencyControl::ShouldRefuse(const std::string& url, u64 nowMs) {
  if (url.empty()) return false;
  DropKeysPastTheWindow(nowMs);
  const std::string key = KeyOf(url);
  auto it = statistics_.find(key);
  if (it == statistics_.end()) {
    std::shared_ptr<RequestStatics> statics =
        std::make_shared<RequestStatics>();
    statics->creationTime = nowMs;
    statics->times.push_back(nowMs);
    it = statistics_.emplace(key, statics).first;
    statics->age = byAge_.insert(byAge_.end(), it);
    return false;
  }
  RequestStatics& statics = *it->second;
  std::deque<u64>& times = statics.times;
  const u64 window = WindowMs();
  while (!times.empty() && times.front() + window < nowMs) {
    times.pop_front();
  }
  mivolog_write(1, MIVOLOG_NOTICE, "HttpImpl", __LINE__,
                "[CMivoHttpCenter::ShouldControlRequestFrequence] url: %s "
                "vectorSize: %d, threshold: %d",
                StripQueryStrings(key).c_str(), static_cast<int>(times.size()),
                static_cast<int>(threshold_));
  if (threshold_ != 0 && times.size() > threshold_) return true;
  times.push_back(nowMs);
  byAge_.splice(byAge_.end(), byAge_, statics.age);
  return false;
}

u64 HttpFrequencyControl::RoomAt(const std::string& url, u64 nowMs) const {
  if (url.empty() || threshold_ == 0) return nowMs;
  const auto it = statistics_.find(KeyOf(url));
  if (it == statistics_.end()) return nowMs;
  const std::deque<u64>& times = it->second->times;
  const u64 window = WindowMs();
  size_t first = 0;
  while (first < times.size() && times[first] + window < nowMs) ++first;
  const size_t inWindow = times.size() - first;
  if (inWindow <= threshold_) return nowMs;
  // All but `threshold_` of the tries in the window must leave it; the last
  // of them leaves one millisecond after it is a whole window old.
  return times[first + (inWindow - threshold_ - 1)] + window + 1;
}

void HttpFrequencyControl::DropKeysPastTheWindow(u64 nowMs) {
  // Oldest first: the first key still in its window ends the walk. (A
  // clock set back leaves some keys behind a younger one until it goes.)
  while (!byAge_.empty()) {
    const Table::iterator oldest = byAge_.front();
    if (oldest->second->times.back() + WindowMs() >= nowMs) return;
    byAge_.pop_front();
    statistics_.erase(oldest);
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
