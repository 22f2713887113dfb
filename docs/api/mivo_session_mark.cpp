#include "docs/api/mivo_session_mark.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <mutex>

namespace MIVO {
namespace {

constexpr int kMarkBytes = 16;

struct MarkState {
  std::mutex lock;
  std::string mark;  // empty while nobody holds one
};

// Never destroyed: a call may come while the process exits.
MarkState& State() {
  static MarkState* const state = new MarkState();
  return *state;
}

bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() &&
         CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string MivoSessionMark::HandOut() {
  MarkState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (!state.mark.empty()) return std::string();
  // From the kernel: the crypto library's generator would keep state of
  // its own for the calling thread (the application's or the whiteboard's).
  unsigned char bytes[kMarkBytes];
  if (getrandom(bytes, kMarkBytes, 0) != kMarkBytes) return std::string();
  static const char kHex[] = "0123456789abcdef";
  std::string mark;
  for (unsigned char byte : bytes) {
    mark.push_back(kHex[byte >> 4]);
    mark.push_back(kHex[byte & 0xF]);
  }
  state.mark = mark;
  return mark;
}

bool MivoSessionMark::HandBack(const std::string& mark) {
  MarkState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.mark.empty() || !SameText(state.mark, mark)) return false;
  state.mark.clear();
  return true;
}

bool MivoSessionMark::Matches(const std::string& mark) {
  MarkState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  return !state.mark.empty() && SameText(state.mark, mark);
}

}  // namespace MIVO
