// The stages of the whiteboard demo, each on a started session. A stage
// returns false with the session's failure() set; its PNGs are in the
// session's written() list.
#ifndef MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_STAGES_H_
#define MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_STAGES_H_

#include <cstdint>
#include <string>

#include "tools/mivo-demo-slate/slate_demo_session.h"

namespace slate_demo {

// The view and board that the stages share.
struct Stage {
  uint64_t view = 0;
  uint64_t board = 0;
};

// 1: a view and a plain board; a mark of every tool in its colour and size,
// an item erased, one selected and moved, the laser, a pan at scale 2.
bool RunPlainBoardStage(Session& session, Stage* stage);
// 2: another participant's items of every kind, unfinished, then finished.
bool RunRemoteStage(Session& session, const Stage& stage);
// 3: a document board of options().file_id in the view, a pen stroke and
// a remote rectangle over its pages, a flip to the last page and a wheel
// turn; `shown` tells its page count and where the view lies. The view
// shows the plain board again afterwards.
bool RunDocumentStage(Session& session, const Stage& stage,
                      std::string* shown);
// 4: a stroke taken back by undo, the board cleared, the view hidden and
// shown again; the board and view destroyed.
bool RunUndoClearShowStage(Session& session, const Stage& stage);

}  // namespace slate_demo

#endif  // MIVO_TOOLS_MIVO_DEMO_SLATE_SLATE_DEMO_STAGES_H_
