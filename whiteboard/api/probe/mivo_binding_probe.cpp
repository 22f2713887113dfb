// Runs one library-binding case in a process of its own, so that the test
// decides the library search path (LD_LIBRARY_PATH) and nothing is loaded
// before. Prints what the test checks, one "key=value" or "log=line" per
// line. Usage: mivo_binding_probe room|room-twice|docs|free|manager
#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "testing/mivolog_capture.h"
#include "whiteboard/api/mivo_library_binding.h"
#include "whiteboard/api/mivo_whiteboard_manager.h"

namespace {

void PrintLog(const mivo_testing::LogCapture& capture) {
  for (const mivo_testing::LogLine& line : capture.lines_of(1)) {
    std::printf("log=%u %s %s\n", line.level, line.module.c_str(),
                line.message().c_str());
  }
}

// RTLD_NOLOAD makes dlopen answer only for a library that is already loaded, so asking never
// brings one in. A handle it does return holds a reference, which dlclose gives back to leave the
// count as it was.
bool Resident(const char* file) {
  void* handle = dlopen(file, RTLD_NOW | RTLD_NOLOAD);
  if (handle == nullptr) return false;
  dlclose(handle);
  return true;
}

// The file that a bound pointer lives in.
const char* FileOf(void* function) {
  Dl_info info;
  // An unbound pointer and an address in no loaded object both give "none". dladdr reports failure
  // with 0.
  if (function == nullptr || dladdr(function, &info) == 0) return "none";
  const char* slash = std::strrchr(info.dli_fname, '/');
  return slash != nullptr ? slash + 1 : info.dli_fname;
}

// Reads the table as a plain run of pointers, so Table may hold nothing else: another member would
// be counted as a binding. With 8-byte pointers, a 24-byte table is read at offsets 0, 8 and 16,
// and one null among them gives 2.
template <class Table>
int CountBound(const Table& table) {
  int count = 0;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(&table);
  for (size_t i = 0; i < sizeof table; i += sizeof(void*)) {
    void* pointer;
    // Copying the bytes avoids reading a function pointer through an lvalue of another type.
    std::memcpy(&pointer, bytes + i, sizeof pointer);
    if (pointer != nullptr) ++count;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string which = argv[1];
  // Made before any case runs, so that messages from the first load are caught too.
  mivo_testing::LogCapture capture;
  if (which == "room" || which == "room-twice") {
    bool result = LoadWhiteboardSDK();
    if (which == "room-twice") {
      // Drops the first load's lines, leaving only what the second call logs.
      capture.clear();
      // The call stands left of && so that it runs even after a failed first load; the result is
      // true only when both succeeded.
      result = LoadWhiteboardSDK() && result;
    }
    std::printf("result=%d\n", result ? 1 : 0);
    std::printf("bound=%d\n", CountBound(g_mivo_room));
    std::printf("from=%s\n",
                FileOf(reinterpret_cast<void*>(g_mivo_room.mivo_whiteboard_init)));
    std::printf("stage_resident=%d\n", Resident(MIVO_STAGE_LIBRARY_FILE));
    std::printf("lobby_resident=%d\n", Resident(MIVO_LOBBY_LIBRARY_FILE));
  } else if (which == "docs") {
    bool result = LoadDocsSDK();
    std::printf("result=%d\n", result ? 1 : 0);
    std::printf("bound=%d\n", CountBound(g_mivo_docs));
    std::printf("from=%s\n",
                FileOf(reinterpret_cast<void*>(g_mivo_docs.mivo_docs_init)));
    std::printf("docs_resident=%d\n", Resident(MIVO_DOCS_LIBRARY_FILE));
  } else if (which == "manager") {
    // Without a room library every operation answers 0, false or nothing.
    MIVO::MivoWhiteboardManager manager;
    mivo_whiteboard_view_model record = {};
    const Gdiplus::PointF point(1, 2);
    uint64_t answers = 0;
    // Joined with | rather than ||, so no call is skipped. One nonzero answer sets a bit that
    // stays to the end and turns the printed result to 0.
    answers |= manager.IsLoaded() | manager.Init();
    answers |= manager.CreateWhiteboard(record) | manager.DestroyWhiteboard(1) |
               manager.GetList();
    answers |= manager.CanvasBeginDraw(1, MIVO_GRAPHIC_PATH, point);
    answers |= manager.SettingsGetGraphicColor(1) |
               manager.SettingsGetGraphicSize(1) |
               manager.SettingsGetGraphicBold() |
               manager.SettingsGetGraphicItalic();
    // These calls return nothing to collect; the case shows that they come back and the result
    // line is reached.
    manager.SetLogFolder("x");
    manager.SetContent(1, "x");
    manager.AppendH5Extra(1, "x");
    manager.ScrollCanvas(1, 0, 0, 0);
    manager.LoadCurrentGraphics(1, 0, 0);
    manager.SetSize(1, 1, 1);
    manager.SetViewportSize(1, 1, 1);
    manager.CanvasDrawPath(1, point);
    manager.CanvasDrawLine(1, point);
    manager.CanvasDrawRect(1, point);
    manager.CanvasDrawEllipse(1, point);
    manager.CanvasDrawText(1, "x");
    manager.CanvasEditText(1, 2, "x");
    manager.CanvasEndDraw(1);
    manager.CanvasBeginUpdate(1);
    manager.CanvasEndUpdate(1);
    manager.CanvasMoveItem(1, 2, point);
    manager.CanvasMoveItems(1, {{2, 1, 1}, {3, 1, 1}});
    manager.CanvasDeleteItem(1, 2);
    manager.CanvasDeleteItems(1, {2, 3});
    manager.CanvasClear(1);
    manager.CanvasUndo(1);
    manager.CanvasRedo(1);
    manager.SettingsSetGraphicColor(1, 1);
    manager.SettingsSetGraphicSize(1, 1);
    manager.SettingsSetGraphicBold(true);
    manager.SettingsSetGraphicItalic(true);
    manager.Uninit();
    std::printf("result=%d\n", answers == 0 ? 1 : 0);
  } else if (which == "free") {
    // Nothing was loaded by this case beforehand, so result=1 means only that both calls returned.
    FreeDocsSDK();
    FreeWhiteboardSDK();
    std::printf("result=1\n");
  } else {
    return 2;
  }
  PrintLog(capture);
  return 0;
}
