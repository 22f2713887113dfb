// The whiteboard part of the demo: libMivoSlate.so loaded from a library
// folder, a view over an application window on a 1920 x 1080 screen, and
// stages that draw with every tool, let a remote participant draw, undo,
// clear, hide and show, each saved as PNGs of the composed screen.
//
// RunSlateDemo is meant for the demo's main thread, after the documents
// part has uninitialised the document library (the whiteboard library
// initialises it again itself). It returns once the whiteboard library is
// uninitialised and unloaded; nothing it started keeps running.
#ifndef MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_H_
#define MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_H_

#include <cstdint>
#include <ostream>
#include <string>

struct SlateDemoOptions {
  // Holds libMivoSlate.so, libmivowin_internal.so.0 (the window layer),
  // libMivoFolio.so and the room library (roomsim's libMivoStage.so).
  std::string library_folder;
  // PNGs go here; created when missing.
  std::string output_folder;
  // The whiteboard log and the document cache; created when missing.
  std::string log_folder;
  std::string cache_folder;
  uint32_t app_id = 0;
  std::string app_sign;  // raw bytes, handed over whole
  // A converted document's id: a document whiteboard of it when set.
  std::string file_id;
  // The room library is roomsim: its control functions play the remote
  // participant. Without them the remote stage is left out.
  bool roomsim_control = true;
  // Upper bound of every single wait.
  int wait_ms = 20000;
};

// Runs every stage; one progress line per stage and the PNGs written. 0 when
// all ran; otherwise the failing stage and its code went to `progress` and
// the result is non-zero.
int RunSlateDemo(const SlateDemoOptions& options, std::ostream& progress);

#endif  // MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_H_
