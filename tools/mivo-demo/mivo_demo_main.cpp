// mivo-demo [FILE.pdf] [--out DIR]
//
// Shows the libraries at work against the stand-in services, inside the
// private network namespace (run it through mivo-netns-run, as scripts/demo
// does): uploads FILE.pdf (or a generated document) to the document
// service, waits for its conversion, loads it by its file id and writes
// every virtual page as DIR/page-NNN.png. One progress line per stage; a
// failure prints the stage and its code and exits 1. The stand-in services
// it started are stopped before it exits.
#include <stdio.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "tools/mivo-demo/mivo_demo_context.h"
#include "tools/mivo-demo/mivo_demo_documents.h"
#include "tools/mivo-demo/mivo_demo_services.h"

namespace {

const char kUsage[] = "usage: mivo-demo [FILE.pdf] [--out DIR]\n";

// What an earlier run left in the output folder. The application folder
// above all: it caches the root certificate, and every run has a PKI of its
// own.
void ClearEarlierRun(const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (const char* folder : {"app", "cache", "log"}) {
    fs::remove_all(fs::path(out) / folder, ignored);
  }
  std::vector<fs::path> images;
  for (const auto& entry : fs::directory_iterator(out, ignored)) {
    const std::string name = entry.path().filename().string();
    if (name.compare(0, 5, "page-") == 0 &&
        entry.path().extension() == ".png") {
      images.push_back(entry.path());
    }
  }
  for (const fs::path& image : images) fs::remove(image, ignored);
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
  std::error_code made;
  std::filesystem::create_directories(context.out_dir, made);
  if (made) {
    fprintf(stderr, "mivo-demo: cannot create %s: %s\n",
            context.out_dir.c_str(), made.message().c_str());
    return 1;
  }
  ClearEarlierRun(context.out_dir);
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
