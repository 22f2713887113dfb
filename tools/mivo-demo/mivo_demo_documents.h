// The documents part of the demo: the document library initialised through
// its exports, a PDF uploaded and converted by the stand-in service, loaded
// by its file id, every virtual page rendered to a PNG, and the library shut
// down again (the whiteboard library initialises it itself).
#ifndef MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_DOCUMENTS_H_
#define MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_DOCUMENTS_H_

#include <string>
#include <vector>

#include "tools/mivo-demo/mivo_demo_context.h"

namespace mivo_demo {

// The stages, in order: "documents init", "upload", "conversion", "load",
// "render", "documents uninit".
std::vector<DemoStage> DocumentStages();

// Runs "documents uninit" when "documents init" succeeded and the
// uninitialisation has not run yet; for the end of a failed demo.
void ShutDownDocuments();

// The PNG name of virtual page `number` in the output folder.
std::string PageImageName(int number);

}  // namespace mivo_demo

#endif  // MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_DOCUMENTS_H_
