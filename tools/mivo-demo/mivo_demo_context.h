// What the stages of the demo share: where it writes, where the stand-in
// services answer, and what an earlier part produced for a later one.
//
// The demo is a list of stages run in order on the main thread; each stage
// reads and fills the context, prints nothing itself and reports a code (0
// for success) and one progress line. A later part (the whiteboard) appends
// its stages to the list and reuses the context: the services stay running
// until the demo ends, and the file id of the uploaded document is kept.
#ifndef MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_CONTEXT_H_
#define MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_CONTEXT_H_

#include <memory>
#include <string>
#include <vector>

namespace mivo_demo {

class DemoServices;

// A wait that ran out is reported with this code ("... failed: timed out").
constexpr int kTimedOut = -1000;

struct DemoContext {
  std::string out_dir;   // PNGs, logs and caches; created by main
  std::string pdf_path;  // the document to upload; generated when empty

  // Set by the services stage: the stand-in services, their host names.
  std::unique_ptr<DemoServices> services;
  std::string docs_url;   // document service, e.g. "https://docs.test"
  std::string files_url;  // file server of converted documents

  // Set by the documents part.
  std::string file_id;              // the converted document
  std::vector<int> virtual_pages;   // every virtual page number, in order
  std::vector<std::string> images;  // PNG files written, in order

  DemoContext();
  ~DemoContext();
};

struct DemoStage {
  const char* name;
  // 0, or the failure's code; `line` receives the progress line (or, on
  // failure, an optional detail).
  int (*run)(DemoContext& context, std::string* line);
};

}  // namespace mivo_demo

#endif  // MIVO_TOOLS_MIVO_DEMO_MIVO_DEMO_CONTEXT_H_
