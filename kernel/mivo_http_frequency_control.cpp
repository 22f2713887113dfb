#include "kernel/mivo_http_frequency_control.h"

#include "kernel/mivo_connection_util.h"
#include "xplatform/common/mivolog.h"

namespace MIVO {
namespace CONNECTION {

bool HttpFrequencyControl::ShouldRefuse(const std::string& url, u64 nowMs) {
  if (url.empty()) return false;
  const std::string key = url.substr(0, url.find('?'));
  auto it = statistics_.find(key);
  if (it == statistics_.end()) {
    std::shared_ptr<RequestStatics> statics = std::make_shared<RequestStatics>();
    statics->creationTime = nowMs;
    statics->times.push_back(nowMs);
    statistics_[key] = statics;
    return false;
  }
  std::deque<u64>& times = it->second->times;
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
  return false;
}

}  // namespace CONNECTION
}  // namespace MIVO
