// A document version's folder in the cache folder, and who may remove it.
//
// The cache folder is shared by every application given it (each with its
// own application folder and record store, in this process or another).
// What each user leaves in a version's folder <cacheDirectory>/<hash>:
//   - the library that made the folder: the version mark, a folder named
//     kVersionFolderMark (MakeVersionFolder). A folder of that name that
//     was there before (the application's own, the record store's when the
//     application gives one folder for both, one an earlier build made)
//     holds no version mark: a hash from the service may name any of them.
//     The mark is a folder, which no download makes (names from the service
//     are single components), so no answer can forge it;
//   - every record store that keeps a record naming the version (a history
//     record, a kept description, an offline save's listing): a store mark,
//     a small file named after the store inside the version mark
//     (MarkVersionFolder), written before the record and dropped once the
//     store names the version no more (RemoveDocumentFolder). Nothing from
//     the service reaches inside the version mark, so none is forged;
//   - downloads of any process: page files and images, their partial
//     transfers ("<name>_tmp", its resume record and lock file, attempt
//     files) and decrypted copies, each file under a lock while it is
//     written.
//
// When a folder may go: the store whose record no longer names the version
// drops its mark, and the folder goes with the last mark: only when it
// holds the version mark, no other store's mark, and no file under a lock
// that someone holds, flock (a download of this process or of another one
// sharing the cache folder writes there) or fcntl (an open record store, of
// any process). A folder without any store mark (its records were written
// by earlier builds, which marked nothing) stays: who names it cannot be
// told. Marking and removing exclude each other through a lock on the
// version's folder itself, so a store that marks a folder while another
// removes it either marks it in time or makes it afresh.
//
// The folder is opened without following a symbolic link, and every entry
// below it is removed through its parent folder's descriptor, never
// followed out of it (a symbolic link inside is removed as a link). The
// version mark goes last, so a removal cut short can be taken up again.
//
// The caller decides that its store names the version no more and that no
// document, id or download of its own uses it. Pure file-system work; any
// thread.
#ifndef MIVO_DOCS_CONTENT_MIVO_DOCUMENT_FOLDER_H_
#define MIVO_DOCS_CONTENT_MIVO_DOCUMENT_FOLDER_H_

#include <string>

namespace MIVO {

// What became of a version's folder.
enum class DocumentFolderRemoval {
  kRemoved,   // the folder and everything in it went
  kAbsent,    // there was no such folder (or the hash names none)
  kInUse,     // a file in it is locked by someone, or the folder is being
              // marked: nothing was removed, the caller's mark stays
  kFailed,    // some entry could not be removed (what could, went; the
              // version mark and the caller's mark stay)
  kNotMade,   // no folder the library made for a version: left alone
  kNamed,     // another store's mark stays: the caller's mark went
  kUnmarked,  // no store's mark at all (earlier builds): left alone
};

// The entry that marks a version's folder as made by the library.
extern const char kVersionFolderMark[];

// Makes <cacheDirectory>/<hash> (and the cache directory when missing) and,
// when this call made it and the hash has a version's form, marks it.
// False when the folder is not there afterwards.
bool MakeVersionFolder(const std::string& cacheDirectory,
                       const std::string& hash);

// Store `storeMark` (a safe file name that names one record store) keeps a
// record naming version `hash`: its mark goes into the version's folder,
// made when missing. False when no mark could be left: the hash has no
// version's form, or the folder was not made by the library.
bool MarkVersionFolder(const std::string& cacheDirectory,
                       const std::string& hash, const std::string& storeMark);

// Store `storeMark` names version `hash` no more: its mark goes, and with
// it the folder and everything below it when it was the last mark, as
// above.
DocumentFolderRemoval RemoveDocumentFolder(const std::string& cacheDirectory,
                                           const std::string& hash,
                                           const std::string& storeMark);

}  // namespace MIVO

#endif  // MIVO_DOCS_CONTENT_MIVO_DOCUMENT_FOLDER_H_
