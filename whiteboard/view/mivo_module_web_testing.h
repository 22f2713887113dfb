// Test helpers of the dynamic-presentation board: the controller recorder
// with the element report, documents that the installed reader answers
// for, and the record of a four-page presentation board.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WEB_TESTING_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WEB_TESTING_H_

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "whiteboard/view/mivo_module_web.h"
#include "whiteboard/view/mivo_view_testing.h"

namespace web_testing {

// The recorder with the element report as well.
class WebRecorder : public view_testing::Recorder {
 public:
  void OnViewH5ExtraChanged(uint64_t id, const std::string& text) override {
    calls.push_back("OnViewH5ExtraChanged(" + std::to_string(id) + " " +
                    text + ")");
  }
  void OnPresentationCannotPlay(uint64_t id) override {
    calls.push_back("OnPresentationCannotPlay(" + std::to_string(id) + ")");
  }
};

// Documents of these tests are opaque tokens that the installed reader
// looks up by address; the module never looks inside a document itself.
class FakeDocuments {
 public:
  FakeDocuments() {
    MivoSetWebDocumentReader([this](const MivoDocsDocument& document) {
      return facts_.at(&document);
    });
  }
  ~FakeDocuments() { MivoSetWebDocumentReader(nullptr); }

  // A document of `pages` pages whose presentation is at `url`.
  std::shared_ptr<MivoDocsDocument> Make(int32_t pages, std::string url) {
    auto token = std::make_shared<char>(0);
    std::shared_ptr<MivoDocsDocument> document(
        token, reinterpret_cast<MivoDocsDocument*>(token.get()));
    MivoWebDocumentFacts facts;
    facts.page_count = pages;
    facts.h5_url = std::move(url);
    facts_[document.get()] = facts;
    return document;
  }

 private:
  std::map<const MivoDocsDocument*, MivoWebDocumentFacts> facts_;
};

inline mivo_whiteboard_view_model WebModel() {
  mivo_whiteboard_view_model model;
  std::memset(&model, 0, sizeof(model));
  model.mode = 1;
  model.file_type = 512;
  model.aspect_width = 1600;
  model.aspect_height = 3600;  // four pages of 1600 x 900
  model.page_count = 4;
  return model;
}

}  // namespace web_testing

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WEB_TESTING_H_
