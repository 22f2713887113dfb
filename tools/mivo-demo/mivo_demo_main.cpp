// mivo-demo [FILE.pdf] [--out DIR] [--documents-only]
//
// Shows the libraries at work against the stand-in services, inside the
// private network namespace (run it through mivo-netns-run, as scripts/demo
// does): uploads FILE.pdf (or a generated document) to the document
// service, waits for its conversion, loads it by its file id and writes
// every virtual page as DIR/page-NNN.png. Then the whiteboard part draws on
// a plain and a document whiteboard of that file (roomsim stands in for the
// room library) and writes PNGs of the screen beside them. One progress line
// per stage; a failure prints the stage and its code and exits 1. The
// stand-in services it started are stopped before it exits.
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>
#include <vector>

#include "config/mivo_deployment.h"
#include "tools/mivo-demo-slate/slate_demo.h"
#include "tools/mivo-demo/mivo_demo_context.h"
#include "tools/mivo-demo/mivo_demo_documents.h"
#include "tools/mivo-demo/mivo_demo_services.h"

// fontconfig keeps parts of its parsed configuration for the life of the
// process; the leak checker of a sanitizer build is told to expect them.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

const char kUsage[] =
    "usage: mivo-demo [FILE.pdf] [--out DIR] [--documents-only]\n";

// Where the whiteboard part writes its PNGs and its log and keeps its
// document cache, inside the output folder.
const char kSlateImageFolder[] = "whiteboard";
const char kSlateLogFolder[] = "slate-log";
const char kSlateCacheFolder[] = "slate-cache";

// What an earlier run left in the output folder. The application folder
// above all: it caches the root certificate, and every run has a PKI of its
// own.
void ClearEarlierRun(const std::string& out) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  for (const char* folder :
       {"app", "cache", "log", kSlateImageFolder, kSlateLogFolder,
        kSlateCacheFolder}) {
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

// The whiteboard part, on the document the documents part converted; the
// stand-in services keep running for the whiteboard's own document library.
int RunWhiteboardPart(const mivo_demo::DemoContext& context) {
  SlateDemoOptions options;
  options.library_folder = MIVO_DEMO_SLATE_LIB_DIR;
  options.output_folder = context.out_dir + "/" + kSlateImageFolder;
  options.log_folder = context.out_dir + "/" + kSlateLogFolder;
  options.cache_folder = context.out_dir + "/" + kSlateCacheFolder;
  const MIVO::CONFIG::Deployment& deployment = MIVO::CONFIG::GetDeployment();
  options.app_id = deployment.test_app_id;
  options.app_sign = deployment.test_app_sign;
  options.file_id = context.file_id;
  return RunSlateDemo(options, std::cout);
}

// The library refuses relative folders and certificate paths in its
// settings, and the stand-in services' key material is made under $TMPDIR:
// every path the demo hands on is made absolute against the folder it was
// started from.
std::string Absolute(const std::string& path) {
  std::error_code ignored;
  const std::filesystem::path absolute =
      std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.lexically_normal().string();
}

void MakeTemporaryFolderAbsolute() {
  const char* tmp = getenv("TMPDIR");
  if (tmp != nullptr && *tmp != '\0' && tmp[0] != '/') {
    setenv("TMPDIR", Absolute(tmp).c_str(), 1);
  }
}

std::string CodeText(int code) {
  return code == mivo_demo::kTimedOut ? "timed out" : std::to_string(code);
}

}  // namespace

int main(int argc, char** argv) {
  mivo_demo::DemoContext context;
  context.out_dir = MIVO_DEMO_DEFAULT_OUT;
  bool documents_only = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--out" && i + 1 < argc) {
      context.out_dir = argv[++i];
    } else if (arg == "--documents-only") {
      documents_only = true;
    } else if (!arg.empty() && arg[0] != '-' && context.pdf_path.empty()) {
      context.pdf_path = arg;
    } else {
      fputs(kUsage, stderr);
      return 2;
    }
  }
  context.out_dir = Absolute(context.out_dir);
  if (!context.pdf_path.empty()) context.pdf_path = Absolute(context.pdf_path);
  MakeTemporaryFolderAbsolute();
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
  // The whiteboard initialises the document library itself: the documents
  // part's session ends first.
  mivo_demo::ShutDownDocuments();
  if (exit_code == 0 && !documents_only) {
    fflush(stdout);
    if (RunWhiteboardPart(context) != 0) exit_code = 1;
    std::cout.flush();
  }
  context.services.reset();  // stops the stand-in services
  if (exit_code == 0) printf("mivo-demo: done\n");
  return exit_code;
}
