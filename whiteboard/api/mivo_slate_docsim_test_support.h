// Test support for document whiteboards of libMivoSlate.so: the testing
// library over roomsim and docsim (as the document library), with the
// documents a test names.
#ifndef MIVO_WHITEBOARD_API_MIVO_SLATE_DOCSIM_TEST_SUPPORT_H_
#define MIVO_WHITEBOARD_API_MIVO_SLATE_DOCSIM_TEST_SUPPORT_H_

#include <dlfcn.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/docsim/docsim_client.h"
#include "whiteboard/api/mivo_slate_views_test_support.h"

namespace slate_testing {

// docsim is opened before the library, so the library's bind by name finds
// it; it stays loaded for the process (its state lives until exit).
class SlateDocsimTest : public SlateViewsTest {
 protected:
  SlateDocsimTest() { library_ = MIVO_SLATE_TESTING_LIBRARY; }
  void SetUp() override {
    ASSERT_TRUE(docsim_.Open(DOCSIM_FOLIO_DIR "/libMivoFolio.so"))
        << dlerror();
    docsim_.docsim_reset();
    for (const std::string& document : documents_) {
      ASSERT_TRUE(docsim_.docsim_add_document(document.c_str())) << document;
    }
    SlateViewsTest::SetUp();
  }
  void TearDown() override {
    docsim_.docsim_set_hold(false);
    SlateViewsTest::TearDown();
    docsim_.docsim_reset();
  }

  // A document board's record for `file_id`, named by its document.
  static mivo_whiteboard_view_model DocumentModel(const char* file_id) {
    mivo_whiteboard_view_model model = PlainModel();
    model.mode = 1;
    model.name[0] = '\0';
    std::strcpy(model.file_id, file_id);
    return model;
  }
  // Room, document library and UI thread have nothing left to do.
  void SettleAll() {
    for (int round = 0; round < 4; ++round) {
      docsim_.docsim_wait_idle();
      Settle();
    }
  }
  // Requests, creations, loads, shows and sheet groups still waiting.
  size_t Pending() {
    auto count = reinterpret_cast<size_t (*)()>(
        dlsym(slate_.handle, "mivoslate_testing_pending_requests"));
    return count != nullptr ? count() : ~size_t{0};
  }

  // docsim's documents (as docsim_add_document takes them), added before
  // each test's session starts.
  std::vector<std::string> documents_;
  DocsimClient docsim_;
};

}  // namespace slate_testing

#endif  // MIVO_WHITEBOARD_API_MIVO_SLATE_DOCSIM_TEST_SUPPORT_H_
