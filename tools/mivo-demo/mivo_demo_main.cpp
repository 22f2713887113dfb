// mivo-demo [FILE.pdf] [--out DIR]
//
// Shows the libraries at work against the stand-in services, inside the
// private network namespace (run it through mivo-netns-run, as scripts/demo
// does): uploads FILE.pdf (or a generated document) to the document
// service, waits for its conversion, loads it by its file id and writes
// every virtual page as DIR/page-NNN.png. One progress line per stage; a
// failure prints the stage and its code and exits 1. The stand-in services
// it started are stopped before it exits.
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tools/mivo-demo/mivo_demo_context.h"
#include "tools/mivo-demo/mivo_demo_documents.h"
#include "tools/mivo-demo/mivo_demo_services.h"

namespace {

const char kUsage[] = "usage: mivo-demo [FILE.pdf] [--out DIR]\n";

bool MakeFolder(const std::string& path) {
  for (size_t slash = path.find('/', 1); ; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0755) != 0 && errno != EEXIST) return false;
    if (slash == std::string::npos) return true;
  }
}

std::string CodeText(int code) {
  return code == mivo_demo::kTimedOut ? "timed out" : std::to_string(code);
}

}  // namespace

int main(int argc, char** argv) {
  mivo_demo::DemoContext context;
  context.out_dir = MIVO_DEMO_DEFAULT_OUT;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      context.out_dir = argv[++i];
    } else if (!arg.empty() && arg[0] != '-' && context.pdf_path.empty()) {
      context.pdf_path = arg;
    } else {
      fputs(kUsage, stderr);
      return 2;
    }
  }
  // A missing document is the user's mistake, found before anything runs.
  struct stat info;
  if (!context.pdf_path.empty() &&
      (stat(context.pdf_path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
    fprintf(stderr, "mivo-demo: upload failed: no file %s\n",
            context.pdf_path.c_str());
    return 1;
  }
  if (!MakeFolder(context.out_dir)) {
    fprintf(stderr, "mivo-demo: cannot create %s: %s\n",
            context.out_dir.c_str(), strerror(errno));
    return 1;
  }
  printf("mivo-demo: output in %s\n", context.out_dir.c_str());

  std::vector<mivo_demo::DemoStage> stages = {
      {"services", &mivo_demo::StartServices}};
  for (const mivo_demo::DemoStage& stage : mivo_demo::DocumentStages()) {
    stages.push_back(stage);
  }
  int exit_code = 0;
  for (const mivo_demo::DemoStage& stage : stages) {
    std::string line;
    const int code = stage.run(context, &line);
    if (code != 0) {
      fprintf(stderr, "mivo-demo: %s failed: %s%s%s\n", stage.name,
              CodeText(code).c_str(), line.empty() ? "" : " (",
              line.empty() ? "" : (line + ")").c_str());
      exit_code = 1;
      break;
    }
    printf("[%s] %s\n", stage.name, line.c_str());
    fflush(stdout);
  }
  mivo_demo::ShutDownDocuments();
  context.services.reset();  // stops the stand-in services
  if (exit_code == 0) printf("mivo-demo: done\n");
  return exit_code;
}
