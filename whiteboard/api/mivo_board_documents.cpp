/*
 * Scans the boards in the map's key order, skipping null entries, until one matches and yields a
 * document.
 */
#include "whiteboard/api/mivo_board_documents.h"

#include <cstring>

#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/view/mivo_module.h"

std::shared_ptr<MivoDocsDocument> FindBoardDocument(
    const std::map<uint64_t, std::shared_ptr<MivoModule>>& modules,
    const std::string& file_id) {
  for (const auto& entry : modules) {
    if (!entry.second) continue;
    const char* field = entry.second->GetViewModel()->file_id;
    // An id that fills the field has no terminating zero, so strlen would run past it.
    const size_t length = strnlen(field, sizeof(entry.second->GetViewModel()->file_id));
    if (file_id.compare(0, std::string::npos, field, length) != 0) continue;
    if (auto document = entry.second->GetDocument()) return document;
  }
  return nullptr;
}
