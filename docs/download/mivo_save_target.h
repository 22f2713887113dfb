// Where a save-as puts its file: the target named alike however the caller
// spelled it, and a temporary file of the save's own beside it, which takes
// the target's place only once it is whole.
//
// A fixed name beside the target ("<target>_download") would be shared by
// every save to that target and by a file of the user's of that name: one
// save would write into, rename or remove another's file, or the user's.
// So each try of a save creates a new file exclusively under a name nobody
// holds, notes its device and inode, and renames that file only while the
// path still leads to it. It keeps a handle of the file's folder as well: a
// folder moved away during the transfer takes the file with it, and the
// file is removed from where the folder went.
//
// Any thread; touches only the file system. A SaveTemporaryFile belongs to
// one owner, which guards it.
#ifndef MIVO_DOCS_DOWNLOAD_MIVO_SAVE_TARGET_H_
#define MIVO_DOCS_DOWNLOAD_MIVO_SAVE_TARGET_H_

#include <string>

#include "xplatform/common/mivodefs.h"

namespace MIVO {

// The target with its folder resolved (symbolic links, ".", "..", repeated
// separators, a relative spelling) and its name kept, so that every spelling
// of one folder entry gives one text. '\' counts as '/', as in every path the
// libraries take. A folder that cannot be resolved (a missing one) leaves the
// path as given: a save there fails when it cannot create its file.
// A name that is a symbolic link to a regular file resolves to that file:
// the save writes the file the user's link names, and leaves the link.
std::string ResolveSaveTarget(const std::string& path);

// Whether a save may write the resolved `target`: nothing is there yet, or
// a regular file this process may write. Anything else (a link that leads
// to no regular file, a folder, a device) is the user's and is not
// replaced by a file.
bool IsWritableSaveTarget(const std::string& target);

// Whether two resolved targets are one file: the same text, or two existing
// entries of one device and inode that resolution does not join (a folder
// mounted twice, a hard link).
bool IsSameSaveTarget(const std::string& a, const std::string& b);

class SaveTemporaryFile {
 public:
  SaveTemporaryFile() = default;
  ~SaveTemporaryFile();  // forgets the file (not removed); closes the handle
  SaveTemporaryFile(const SaveTemporaryFile&) = delete;
  SaveTemporaryFile& operator=(const SaveTemporaryFile&) = delete;

  // Creates an empty file beside `target`, exclusively (never one that
  // exists, nor through a link), under the target's name with a suffix of
  // its own, and with the permission bits of the file at the target (those
  // a new file would get where there is none), so that the saved file is
  // never readable by more users than the one it replaces. False when none
  // could be made (a missing or read-only folder). The file noted before is
  // forgotten, not removed.
  bool Create(const std::string& target);
  bool created() const { return created_; }
  const std::string& path() const { return path_; }

  // The size of the created file while the path still leads to it; -1 when
  // it is gone or another file took its place.
  int64 OwnSize() const;
  // Renames the created file over `target` (which is replaced at once,
  // never removed first) while the path still leads to it and the target is
  // still IsWritableSaveTarget, and forgets it. False when its path no
  // longer leads to it, the target is no longer one to replace, or the
  // rename failed; it then stays noted, for Remove.
  bool ReplaceTarget(const std::string& target);
  // Removes the created file from its folder, wherever that folder is now,
  // while the folder still holds it under its name; forgets it. True when a
  // file was removed.
  bool Remove();

 private:
  void Forget();

  bool created_ = false;
  std::string path_;
  // The folder the file was created in, opened as a path handle, and the
  // file's name in it.
  int folder_ = -1;
  std::string name_;
  u64 device_ = 0;
  u64 inode_ = 0;
};

}  // namespace MIVO

#endif  // MIVO_DOCS_DOWNLOAD_MIVO_SAVE_TARGET_H_
