// Removal of one document version's folder from the cache folder: the page
// files of a version the service no longer describes, with whatever partial
// downloads of it were left ("<name>_tmp", its resume record, attempt
// files), which nothing would read or resume again.
//
// Only a folder the library made for a version is ever removed: the hash
// has a version's form (IsVersionHash), and the folder <cacheDirectory>/
// <hash> holds the mark MakeVersionFolder put in it when it made it. A
// folder of that name that was there before (the application's own, the
// record store's when the application gives one folder for both, one an
// older build made) holds no mark and stays: a hash from the service may
// name any of them. The mark is a folder, which no download makes (names
// from the service are single components), so no answer can forge it.
//
// The folder is opened without following a symbolic link, and every entry
// below it is removed through its parent folder's descriptor, never
// followed out of it (a symbolic link inside is removed as a link). A
// folder in which some file is under a lock that someone holds, flock (a
// download of this process or of another one sharing the cache folder
// writes there) or fcntl (an open record store, of any process), is left
// whole.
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
  kNotMade,   // no folder the library made for a version: left alone
};

// The entry that marks a version's folder as made by the library.
extern const char kVersionFolderMark[];

// Makes <cacheDirectory>/<hash> (and the cache directory when missing) and,
// when this call made it and the hash has a version's form, marks it.
// False when the folder is not there afterwards.
bool MakeVersionFolder(const std::string& cacheDirectory,
                       const std::string& hash);

// Removes <cacheDirectory>/<hash> and everything below it, as above.
DocumentFolderRemoval RemoveDocumentFolder(const std::string& cacheDirectory,
                                           const std::string& hash);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DOCUMENT_FOLDER_H_
