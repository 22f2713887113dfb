// The door every exported function of the document library passes.
//
// Once the process exits, the library's exit handler closes the door: an
// export called after that (from a thread of the application or of the
// whiteboard library that still runs) returns its neutral result without
// touching the controller, whose parts the exit tears down behind it.
//
// Thread rules: Enter/Leave on any thread; Close once, from the exit
// handler. Close waits (bounded) for the threads inside to leave, except the
// closing thread itself when it is inside an export (exit called from a
// callback).
#ifndef MIVO_DOCS_API_MIVO_EXPORT_GATE_H_
#define MIVO_DOCS_API_MIVO_EXPORT_GATE_H_

#include <chrono>

namespace MIVO {

class MivoExportGate {
 public:
  // Whether the caller may go in; every true is paired with a Leave.
  static bool Enter();
  static void Leave();
  // Refuses every later Enter and waits up to `bound` for the callers
  // inside (other than this thread) to leave. False when some did not.
  static bool Close(std::chrono::milliseconds bound);
  static bool IsClosed();
};

// Passes the door for one scope.
class ExportDoor {
 public:
  ExportDoor() : open_(MivoExportGate::Enter()) {}
  ~ExportDoor() {
    if (open_) MivoExportGate::Leave();
  }
  ExportDoor(const ExportDoor&) = delete;
  ExportDoor& operator=(const ExportDoor&) = delete;

  bool open() const { return open_; }

 private:
  const bool open_;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_API_MIVO_EXPORT_GATE_H_
