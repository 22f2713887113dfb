#include "docs/content/mivo_file_replace.h"

#include <stdio.h>
#include <unistd.h>

#include "xplatform/common/mivofile.h"

namespace MIVO {

bool ReplaceFileWhole(const std::string& path, const void* data,
                      size_t length) {
  if (path.empty()) return false;
  const std::string beside = path + ".new";
  FILE* file = mivofile_fopen(beside.c_str(), "wb");
  if (file == nullptr) return false;
  bool whole = length == 0 || fwrite(data, 1, length, file) == length;
  // A full disk may show only at the flush or the close.
  whole = fflush(file) == 0 && whole;
  whole = fsync(fileno(file)) == 0 && whole;
  whole = fclose(file) == 0 && whole;
  // rename(2) replaces the old file in one step (mivofile_rename never
  // replaces an existing target).
  if (whole && rename(beside.c_str(), path.c_str()) == 0) return true;
  unlink(beside.c_str());
  return false;
}

}  // namespace MIVO
