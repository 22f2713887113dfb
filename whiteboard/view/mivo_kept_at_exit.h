// Static objects that the UI thread's code uses (the list of live views,
// the parent windows, ...) and that must outlive a process's exit handlers.
//
// A process that exits with the library running destroys its static objects
// in its exit handlers, and only afterwards runs the library's teardown,
// which ends the UI thread and destroys the views, whose destructors use
// these objects. An unload (dlclose) runs the teardown first and destroys
// the library's static objects afterwards. So an object held here is
// destroyed only when the teardown has ended the UI thread (an unload, where
// nothing uses it any more); at exit it is kept, and the process ends
// around it.
//
// Thread rules: the teardown calls MivoMarkUiTeardownDone on the thread that
// unloads, once the UI thread has ended; the holders are otherwise used on
// the UI thread only, as the objects they hold are.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_KEPT_AT_EXIT_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_KEPT_AT_EXIT_H_

// Called by the library's teardown once the UI thread and every view have
// ended: from then on the holders destroy their objects.
void MivoMarkUiTeardownDone();
bool MivoUiTeardownDone();

// Holds a T made on first use (a function-local static of this type).
template <typename T>
class MivoKeptAtExit {
 public:
  MivoKeptAtExit() : object_(new T()) {}
  ~MivoKeptAtExit() {
    if (MivoUiTeardownDone()) delete object_;
  }
  MivoKeptAtExit(const MivoKeptAtExit&) = delete;
  MivoKeptAtExit& operator=(const MivoKeptAtExit&) = delete;

  T& operator*() const { return *object_; }

 private:
  T* const object_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_KEPT_AT_EXIT_H_
