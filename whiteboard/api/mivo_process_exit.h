// Tells the library's teardown whether it runs because the process ends or
// because the library is unloaded, and whether it runs in a child forked
// from the process that started the library.
//
// At process exit the application's own exit-time clean-up (its static
// objects) has run or is running, so nothing may call back into it; at an
// unload (dlclose) the application is alive and waits for its answers.
// WatchProcessExit registers an exit handler from this library, on its first
// use. Exit runs it before the library's destructors, whereas an unload runs
// the library's destructors first and this handler (as one of the library's
// own) only afterwards: a handler that has run by the time the destructors
// run means the process is ending.
//
// Thread rules: WatchProcessExit may be called from any thread, any number
// of times (the first call registers). The queries are lock-free.
#ifndef MIVO_WHITEBOARD_API_MIVO_PROCESS_EXIT_H_
#define MIVO_WHITEBOARD_API_MIVO_PROCESS_EXIT_H_

namespace mivo_process_exit {

// Registers once: at exit, in the process that made this call first,
// `on_exit` runs from the handler (from the application's exit handlers,
// before the ones it registered before this call). Later calls change
// nothing.
void WatchProcessExit(void (*on_exit)());

// True once the exit handler has run.
bool ProcessIsExiting();

// True in a child forked after WatchProcessExit: the threads of the library
// live in the parent only, so the child runs none of its teardown.
bool IsForkedChild();

}  // namespace mivo_process_exit

#endif  // MIVO_WHITEBOARD_API_MIVO_PROCESS_EXIT_H_
