// Finding a board's document by the file id its record names, for the
// notes and thumbnail queries of the exports.
//
// Threads: the map is the controller's, read on the UI thread.
#ifndef MIVO_WHITEBOARD_API_MIVO_BOARD_DOCUMENTS_H_
#define MIVO_WHITEBOARD_API_MIVO_BOARD_DOCUMENTS_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class MivoDocsDocument;
class MivoModule;

// The document of the first board, in ascending id order, whose record's
// file id is exactly `file_id` (same length, same bytes; the record's field
// is read within its size) and that holds a document; empty when no board
// does. A board whose id matches but that has no document yet is passed
// over.
std::shared_ptr<MivoDocsDocument> FindBoardDocument(
    const std::map<uint64_t, std::shared_ptr<MivoModule>>& modules,
    const std::string& file_id);

#endif  // MIVO_WHITEBOARD_API_MIVO_BOARD_DOCUMENTS_H_
