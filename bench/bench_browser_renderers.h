// The page processes of a browser, found in /proc, for the benchmarks that
// kill them as a crash or the system's memory killer would.
#ifndef MIVO_BENCH_BENCH_BROWSER_RENDERERS_H_
#define MIVO_BENCH_BENCH_BROWSER_RENDERERS_H_

#include <dirent.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

namespace bench_web {

// The processes below `browser` whose command line has "--type=renderer",
// as /proc lists them now; empty when `browser` is not positive.
inline std::vector<int> BrowserRendererPids(int browser) {
  std::vector<int> renderers;
  if (browser <= 0) return renderers;
  std::map<int, int> parents;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return renderers;
  while (dirent* entry = readdir(proc)) {
    const int pid = atoi(entry->d_name);
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text)) continue;
    // The parent follows the name, which may hold spaces and brackets.
    const size_t paren = text.rfind(')');
    if (paren == std::string::npos || paren + 4 >= text.size()) continue;
    parents[pid] = atoi(text.c_str() + paren + 4);
  }
  closedir(proc);
  for (const auto& [pid, parent] : parents) {
    int up = parent;
    // A browser's page processes lie a few levels below it (its zygotes).
    for (int depth = 0; depth < 8 && up > 1 && up != browser; ++depth) {
      auto it = parents.find(up);
      up = it == parents.end() ? 0 : it->second;
    }
    if (up != browser) continue;
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline",
                          std::ios::binary);
    const std::string args((std::istreambuf_iterator<char>(cmdline)),
                           std::istreambuf_iterator<char>());
    if (args.find("--type=renderer") != std::string::npos) {
      renderers.push_back(pid);
    }
  }
  return renderers;
}

}  // namespace bench_web

#endif  // MIVO_BENCH_BENCH_BROWSER_RENDERERS_H_
