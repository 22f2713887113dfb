/*
 * One-way flag, false at start, that decides whether holders delete their objects.
 */
#include "whiteboard/view/mivo_kept_at_exit.h"

#include <atomic>

namespace {

std::atomic<bool> g_teardown_done{false};

}  // namespace

void MivoMarkUiTeardownDone() { g_teardown_done.store(true); }

bool MivoUiTeardownDone() { return g_teardown_done.load(); }
