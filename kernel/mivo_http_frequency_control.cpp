#include "kernel/mivo_http_frequency_control.h"

#include "kernel/mivo_connection_util.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace CONNECTION {

bool HttpFrequencyControl::ShouldRefuse(const std::string& url, u64 nowMs) {
  if (url.empty()) return false;
  DropKeysPastTheWindow(nowMs);
  const std::string key = url.substr(0, url.find('?'));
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
  while (!times.empty() && times.front() + kWindowMs < nowMs) {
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

void HttpFrequencyControl::DropKeysPastTheWindow(u64 nowMs) {
  // Oldest first: the first key still in its window ends the walk. (A
  // clock set back leaves some keys behind a younger one until it goes.)
  while (!byAge_.empty()) {
    const Table::iterator oldest = byAge_.front();
    if (oldest->second->times.back() + kWindowMs >= nowMs) return;
    byAge_.pop_front();
    statistics_.erase(oldest);
  }
}

}  // namespace CONNECTION
}  // namespace MIVO
