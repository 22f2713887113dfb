#include "docs/api/mivo_handed_texts.h"

#include <mutex>
#include <set>

namespace MIVO {

const char* KeepHandedText(const std::string& text) {
  // Never destroyed: a pointer may still be read while the process exits.
  static std::mutex* const lock = new std::mutex();
  static std::set<std::string>* const texts = new std::set<std::string>();
  std::lock_guard<std::mutex> hold(*lock);
  // Set nodes never move, so the pointer stays valid as the store grows.
  return texts->insert(text).first->c_str();
}

}  // namespace MIVO
