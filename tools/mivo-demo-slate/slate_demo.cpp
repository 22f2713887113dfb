/*
 * Runs the demo as a fixed sequence on one session: start, plain board, remote participant,
 * document board, undo and clear, then shutdown. The Stage passed by address to the plain board
 * stage is handed on to the later ones, so that stage has to run first. The remote and document
 * stages are left out, with a line saying so, when roomsim or a file id is missing. The first
 * failure ends the run with 1.
 */
#include "tools/mivo-demo-slate/slate_demo.h"

#include <cstddef>

#include "tools/mivo-demo-slate/slate_demo_session.h"
#include "tools/mivo-demo-slate/slate_demo_stages.h"

namespace {

// Prints the PNGs a stage added since `from`.
void PrintWritten(const slate_demo::Session& session, size_t from,
                  std::ostream& progress) {
  const auto& written = session.written();
  for (size_t i = from; i < written.size(); ++i) {
    progress << "  " << written[i] << "\n";
  }
}

}  // namespace

int RunSlateDemo(const SlateDemoOptions& options, std::ostream& progress) {
  slate_demo::Session session(options);
  slate_demo::Stage stage;
  const char* name = "start";
  // Captures by reference, so it prints the value `name` has when a stage fails; each stage sets
  // `name` first. The failure text is printed before Stop(), which can replace it with a failure
  // of its own.
  auto fail = [&] {
    progress << "whiteboard demo: stage " << name << ": " << session.failure()
             << std::endl;
    session.Stop();
    return 1;
  };

  progress << "whiteboard demo: PNGs go to " << options.output_folder
           << ", the whiteboard log to " << options.log_folder << std::endl;
  if (!session.Start()) return fail();

  name = "1 (plain whiteboard)";
  // Remembers how many files exist already: with 2 written before a stage, PrintWritten starts at
  // index 2.
  size_t from = session.written().size();
  if (!slate_demo::RunPlainBoardStage(session, &stage)) return fail();
  progress << "stage 1: plain whiteboard drawn with every tool, an item "
              "erased, one moved, the laser, a pan at scale 2"
           << std::endl;
  PrintWritten(session, from, progress);

  name = "2 (remote participant)";
  if (session.has_roomsim()) {
    from = session.written().size();
    if (!slate_demo::RunRemoteStage(session, stage)) return fail();
    progress << "stage 2: a remote participant's items of every kind, "
                "unfinished, then finished"
             << std::endl;
    PrintWritten(session, from, progress);
  } else {
    progress << "stage 2: left out, the room library is not roomsim"
             << std::endl;
  }

  name = "3 (document whiteboard)";
  if (!options.file_id.empty()) {
    from = session.written().size();
    std::string shown;
    if (!slate_demo::RunDocumentStage(session, stage, &shown)) return fail();
    progress << "stage 3: document whiteboard of " << options.file_id << ", "
             << shown << ", a stroke and a remote item over its pages, the "
             << "last page, a wheel turn" << std::endl;
    PrintWritten(session, from, progress);
  } else {
    progress << "stage 3: left out, no document's file id given" << std::endl;
  }

  name = "4 (undo, clear, hide and show)";
  from = session.written().size();
  if (!slate_demo::RunUndoClearShowStage(session, stage)) return fail();
  progress << "stage 4: a stroke undone, the board cleared, the view hidden "
              "and shown again"
           << std::endl;
  PrintWritten(session, from, progress);

  name = "end (uninitialize)";
  // What reached the room library: the laser, for one, is sent there but
  // never painted.
  from = session.written().size();
  // The calls are fetched before Stop() ends the session. Should Stop() fail, the second Stop()
  // inside fail() finds nothing left to do.
  if (!session.SaveRoomCalls() || !session.Stop()) return fail();
  PrintWritten(session, from, progress);
  progress << "whiteboard demo: done" << std::endl;
  return 0;
}
