// Removal of one document version's folder from the cache folder: the page
// files of a version the service no longer describes, with whatever partial
// downloads of it were left ("<name>_tmp", its resume record, attempt
// files), which nothing would read or resume again.
//
// Only the folder <cacheDirectory>/<hash> is ever touched: the hash must be
// one safe path component, the folder is opened without following a
// symbolic link, and every entry below it is removed through its parent
// folder's descriptor, never followed out of it (a symbolic link inside is
// removed as a link). A folder in which some file is under a lock that
// someone holds (a download of this process or of another one sharing the
// cache folder writes there) is left whole.
//
// The caller decides that no document, id or download of its own uses the
// version any more. Pure file-system work; any thread.
#ifndef MIVO_DOCS_CONTENT_MIVO_DOCUMENT_FOLDER_H_
#define MIVO_DOCS_CONTENT_MIVO_DOCUMENT_FOLDER_H_

#include <string>

namespace MIVO {

// What became of a version's folder.
enum class DocumentFolderRemoval {
  kRemoved,   // the folder and everything in it went
  kAbsent,    // there was no such folder (or the hash names none)
  kInUse,     // a file in it is locked by someone: nothing was removed
  kFailed,    // some entry could not be removed (what could, went)
};

// Removes <cacheDirectory>/<hash> and everything below it, as above.
DocumentFolderRemoval RemoveDocumentFolder(const std::string& cacheDirectory,
                                           const std::string& hash);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DOCUMENT_FOLDER_H_
