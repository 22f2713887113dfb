// Captures the base library's log lines in tests. Callbacks of the log hook
// can be registered only once per process, so every test binary shares one
// set of capturing callbacks; a LogCapture object records while it lives.
#ifndef MIVO_TESTING_MIVOLOG_CAPTURE_H_
#define MIVO_TESTING_MIVOLOG_CAPTURE_H_

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "xplatform/common/mivolog.h"

namespace mivo_testing {

struct LogLine {
  unsigned channel;  // 0, 1, 3; kReportChannel for mivolog_report
  unsigned level;
  std::string module;
  unsigned line;
  std::string text;
  int prefix_length;

  std::string message() const { return text.substr(prefix_length); }
};

const unsigned kReportChannel = 100;

class LogCapture {
 public:
  LogCapture() {
    RegisterOnce();
    std::lock_guard<std::mutex> hold(state().mutex);
    state().lines.clear();
    state().active = true;
  }
  ~LogCapture() {
    std::lock_guard<std::mutex> hold(state().mutex);
    state().active = false;
    state().lines.clear();
    state().hook.reset();
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> hold(state().mutex);
    return state().lines;
  }
  std::vector<LogLine> lines_of(unsigned channel) const {
    std::vector<LogLine> out;
    for (const LogLine& l : lines()) {
      if (l.channel == channel) out.push_back(l);
    }
    return out;
  }
  // True when a report with this module word and message was captured.
  bool has_report(const std::string& module, const std::string& message) const {
    for (const LogLine& l : lines_of(kReportChannel)) {
      if (l.module == module && l.message() == message) return true;
    }
    return false;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(state().mutex);
    state().lines.clear();
  }
  // Runs `hook` on the logging thread after each captured line, outside the
  // capture's lock, so that a test can hold a thread at a known point of its
  // work. Cleared with the capture.
  void set_hook(std::function<void(const LogLine&)> hook) {
    std::lock_guard<std::mutex> hold(state().mutex);
    state().hook = std::make_shared<std::function<void(const LogLine&)>>(
        std::move(hook));
  }

  // The capturing callbacks, e.g. to compare with mivolog_get_callback().
  static int OnChannel0(unsigned level, const char* module, unsigned line,
                        const char* text, int prefix) {
    return Record(0, level, module, line, text, prefix);
  }
  static int OnChannel1(unsigned level, const char* module, unsigned line,
                        const char* text, int prefix) {
    return Record(1, level, module, line, text, prefix);
  }
  static int OnChannel3(unsigned level, const char* module, unsigned line,
                        const char* text, int prefix) {
    return Record(3, level, module, line, text, prefix);
  }
  static int OnReport(unsigned level, const char* module, unsigned line,
                      const char* text, int prefix) {
    return Record(kReportChannel, level, module, line, text, prefix);
  }

 private:
  struct State {
    std::mutex mutex;
    bool active = false;
    std::vector<LogLine> lines;
    std::shared_ptr<std::function<void(const LogLine&)>> hook;
  };
  static State& state() {
    static State* s = new State;  // outlives threads that log at exit
    return *s;
  }
  static int Record(unsigned channel, unsigned level, const char* module,
                    unsigned line, const char* text, int prefix) {
    const LogLine captured{channel, level, module ? module : "", line, text,
                           prefix};
    std::shared_ptr<std::function<void(const LogLine&)>> hook;
    {
      std::lock_guard<std::mutex> hold(state().mutex);
      if (!state().active) return 0;
      state().lines.push_back(captured);
      if (state().hook && *state().hook) hook = state().hook;
    }
    if (hook) (*hook)(captured);
    return 0;
  }
  static void RegisterOnce() {
    static const bool registered = [] {
      mivolog_enable_channel3();
      mivolog_set_callback(0, &OnChannel0);
      mivolog_set_callback(1, &OnChannel1);
      mivolog_set_callback(3, &OnChannel3);
      mivolog_set_report_callback(&OnReport);
      return true;
    }();
    (void)registered;
  }
};

}  // namespace mivo_testing

#endif  // MIVO_TESTING_MIVOLOG_CAPTURE_H_
