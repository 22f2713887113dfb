// Which board's document answers the notes and thumbnail queries.
#include "whiteboard/api/mivo_board_documents.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/view/mivo_module_whiteboard.h"

namespace {

// A board whose record names `file_id` (the field filled to its end when
// the text is that long) and that shows `document`, if any.
class DocumentBoard : public MivoModuleWhiteBoard {
 public:
  DocumentBoard(uint64_t id, const std::string& file_id,
                std::shared_ptr<MivoDocsDocument> document)
      : MivoModuleWhiteBoard(id, Model(file_id)),
        document_(std::move(document)) {}
  std::shared_ptr<MivoDocsDocument> GetDocument() override {
    return document_;
  }

 private:
  static mivo_whiteboard_view_model Model(const std::string& file_id) {
    mivo_whiteboard_view_model model{};
    model.mode = 1;
    model.page_count = 1;
    memcpy(model.file_id, file_id.data(),
           std::min(file_id.size(), sizeof model.file_id));
    return model;
  }

  std::shared_ptr<MivoDocsDocument> document_;
};

// A one-page document whose page carries `notes`.
std::shared_ptr<MivoDocsDocument> DocumentWithNotes(const std::string& notes) {
  static MivoDocsPageInfo page;  // large: not on the stack
  memset(&page, 0, sizeof page);
  page.page_number = 1;
  page.width = 100;
  page.height = 100;
  strncpy(page.notes, notes.c_str(), sizeof page.notes - 1);
  MivoDocsSplitFile file;
  memset(&file, 0, sizeof file);
  file.pages = &page;
  file.page_count = 1;
  return std::make_shared<MivoDocsDocument>(8, "deck.pdf", &file, 1);
}

TEST(BoardDocuments, FirstBoardWithExactlyThatFileIdAndADocument) {
  const std::string full(sizeof(mivo_whiteboard_view_model{}.file_id), 'f');
  auto prefixed = DocumentWithNotes("prefixed");
  auto first = DocumentWithNotes("first");
  auto second = DocumentWithNotes("second");
  auto unterminated = DocumentWithNotes("full");
  std::map<uint64_t, std::shared_ptr<MivoModule>> boards;
  boards[7] = std::make_shared<DocumentBoard>(7, "F1", second);
  boards[2] = std::make_shared<DocumentBoard>(2, "F1x", prefixed);
  boards[3] = std::make_shared<DocumentBoard>(3, "F1", nullptr);  // not loaded
  boards[5] = std::make_shared<DocumentBoard>(5, "F1", first);
  boards[6] = std::make_shared<DocumentBoard>(6, "", nullptr);    // plain
  boards[9] = std::make_shared<DocumentBoard>(9, full, unterminated);
  boards[10] = nullptr;

  const struct {
    std::string file_id;
    std::shared_ptr<MivoDocsDocument> expected;
  } cases[] = {
      {"F1", first},        // 3 has none yet, 5 comes before 7
      {"F1x", prefixed},
      {"F", nullptr},       // a prefix of a board's id
      {"F1xy", nullptr},    // a board's id is a prefix of it
      {"f1", nullptr},
      {"", nullptr},        // the plain board holds no document
      {full, unterminated}, // the record's field has no terminating zero
      {full + "f", nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, FindBoardDocument(boards, c.file_id))
        << "file id " << c.file_id.substr(0, 8) << " (" << c.file_id.size()
        << " bytes)";
  }
  EXPECT_EQ("first|", FindBoardDocument(boards, "F1")->GetPptNotes());
}

TEST(BoardDocuments, NoBoardsNoDocument) {
  EXPECT_EQ(nullptr, FindBoardDocument({}, "F1"));
}

}  // namespace
