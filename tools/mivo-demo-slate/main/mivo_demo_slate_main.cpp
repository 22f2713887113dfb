// The whiteboard part of the demo on its own: the library folder, output
// folder and options from the command line, the application's identity from
// the deployment file's test entries.
//
//   mivo-demo-slate --lib DIR [--out DIR] [--file-id ID] [--no-roomsim]
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "config/mivo_deployment.h"
#include "tools/mivo-demo-slate/slate_demo.h"

// fontconfig keeps parts of its parsed configuration for the life of the
// process; the leak checker of a sanitizer build is told to expect them.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

int Usage() {
  std::cerr << "usage: mivo-demo-slate --lib DIR [--out DIR] [--file-id ID]"
               " [--no-roomsim]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SlateDemoOptions options;
  options.output_folder = "slate-demo-out";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--lib" && has_value) {
      options.library_folder = argv[++i];
    } else if (arg == "--out" && has_value) {
      options.output_folder = argv[++i];
    } else if (arg == "--file-id" && has_value) {
      options.file_id = argv[++i];
    } else if (arg == "--no-roomsim") {
      options.roomsim_control = false;
    } else {
      return Usage();
    }
  }
  if (options.library_folder.empty()) return Usage();
  options.log_folder = options.output_folder + "/logs";
  options.cache_folder = options.output_folder + "/cache";
  const MIVO::CONFIG::Deployment& deployment = MIVO::CONFIG::GetDeployment();
  if (!MIVO::CONFIG::DeploymentLoadError().empty()) {
    std::cerr << "mivo-demo-slate: deployment file: "
              << MIVO::CONFIG::DeploymentLoadError() << "\n";
    return 1;
  }
  options.app_id = deployment.test_app_id;
  options.app_sign = deployment.test_app_sign;
  return RunSlateDemo(options, std::cout);
}
