// Document pages whose image failed, through the exports of libMivoSlate.so
// with docsim as the document library: a failed page is asked for again by
// itself, after waits that grow, so that it neither stays blank while
// nothing repaints the view (a participant who only watches) nor is asked
// for at every frame while it keeps failing.
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "testing/docsim/docsim_client.h"
#include "whiteboard/api/mivo_slate_docsim_test_support.h"

namespace slate_testing {
namespace {

// A document of `count` portrait 600 x 800 pages of `type`, each page its
// own virtual page, answered in memory or with the image file `image`.
std::string Document(const char* file_id, int count, int type,
                     const std::string& image = "memory") {
  std::string pages;
  for (int page = 1; page <= count; ++page) {
    const std::string n = std::to_string(page);
    const std::string size = R"(,"width":600,"height":800)";
    if (page > 1) pages += ",";
    pages +=
        R"({"page":)" + n + size + R"(,"virtual":[{"page":)" + n + size + "}]}";
  }
  return std::string(R"({"file_id":")") + file_id + R"(","type":)" +
         std::to_string(type) + R"(,"name":"doc","image":")" + image +
         R"(","records":[{"name":"S1","pages":[)" + pages + "]}]}";
}

class PageRetryTest : public SlateDocsimTest {
 protected:
  PageRetryTest() {
    documents_ = {Document("image", 1, 16), Document("deck", 3, 8),
                  Document("broken", 1, 16, "/nonexistent/page.png")};
  }

  uint64_t CreateDocumentBoard(const char* file_id) {
    const mivo_whiteboard_view_model model = DocumentModel(file_id);
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    const std::string prefix = "create " + std::to_string(seq) + " 0 [";
    EXPECT_TRUE(recorder_.WaitFor(prefix, 1));
    const std::vector<std::string> lines = recorder_.Starting(prefix);
    return lines.size() == 1 ? std::stoull(lines[0].substr(prefix.size())) : 0;
  }
  // A view over the application window showing a new board of `file_id`.
  void Show(const char* file_id) {
    view_ = CreateView();
    board_ = CreateDocumentBoard(file_id);
    ASSERT_NE(0u, view_);
    ASSERT_NE(0u, board_);
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  }
  // What a view of a new board of `file_id` on page `page` shows once it
  // settled, the failed board's view hidden meanwhile.
  Surface FreshView(const char* file_id, uint32_t page) {
    const uint64_t shown_view = view_;
    const uint64_t shown_board = board_;
    slate_.mivo_whiteboard_show_view(shown_view, false);
    Show(file_id);
    if (page != 1) slate_.mivo_whiteboard_flip_page(board_, page);
    SettleAll();
    const Surface fresh = WaitForView([&](const Surface& s) {
      return s.at(s.width / 2, s.height / 2) == docsim_.docsim_page_color(page);
    });
    slate_.mivo_whiteboard_destroy_view(view_);
    view_ = shown_view;
    board_ = shown_board;
    slate_.mivo_whiteboard_show_view(view_, true);
    SettleAll();
    return fresh;
  }
  size_t PageAsks(uint32_t page) {
    const std::string key = R"("page":)" + std::to_string(page) + ",";
    size_t n = 0;
    for (const std::string& line : docsim_.CallLog()) {
      const bool ask =
          line.find(R"("fn":"mivo_docs_get_page_image")") != std::string::npos;
      if (ask && line.find(key) != std::string::npos) ++n;
    }
    return n;
  }
};

// The first answer for the page on screen fails; nothing repaints the view
// afterwards (no input, no room traffic, no scroll). The page must still
// come, and look as in a fresh view.
TEST_F(PageRetryTest, APageWhoseAnswerFailedOnceShowsWithoutARepaint) {
  const struct Case {
    const char* name;
    const char* file_id;
    uint32_t page;  // shown, 1-based; its first answer fails
  } cases[] = {
      {"one-page image board", "image", 1},
      {"first page of three", "deck", 1},
      // Its neighbour is cached already: the failed page's is the only
      // answer coming.
      {"last page of three, flipped to", "deck", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.page == 1) {
      docsim_.docsim_fail_next("mivo_docs_get_page_image", -102);
      Show(c.file_id);
    } else {
      Show(c.file_id);
      SettleAll();
      // Page 1 arrives after the settle on a loaded machine: waited for.
      const uint32_t first = docsim_.docsim_page_color(1);
      ASSERT_EQ(first, WaitForView([&](const Surface& s) {
                         return s.at(425, 225) == first;
                       }).at(425, 225));
      // Page 2's answer may still be on its way: it lands before the
      // failure is armed, which must meet page 3's request.
      SettleAll();
      docsim_.docsim_fail_next("mivo_docs_get_page_image", -102);
      slate_.mivo_whiteboard_flip_page(board_, c.page);
    }
    SettleAll();
    const uint32_t colour = docsim_.docsim_page_color(c.page);
    const Surface shown = WaitForView(
        [&](const Surface& s) { return s.at(s.width / 2, 225) == colour; });
    ASSERT_EQ(colour, shown.at(shown.width / 2, 225));
    EXPECT_LE(2u, PageAsks(c.page));
    const Surface fresh = FreshView(c.file_id, c.page);
    const Surface again =
        WaitForView([&](const Surface& s) { return s.pixels == fresh.pixels; });
    EXPECT_TRUE(again.pixels == fresh.pixels) << Differences(again, fresh);
    slate_.mivo_whiteboard_destroy_view(view_);
    SettleAll();
  }
}

// A page whose image can never be read is asked for again and again, but
// after waits that grow, however often the view repaints meanwhile.
TEST_F(PageRetryTest, APageThatKeepsFailingIsAskedAfterGrowingWaits) {
  Show("broken");
  SettleAll();
  const auto start = std::chrono::steady_clock::now();
  // A frame every 20 ms for 4 s: the view is shown again, which lays it
  // out and repaints it.
  while (std::chrono::steady_clock::now() - start < std::chrono::seconds(4)) {
    slate_.mivo_whiteboard_show_view(view_, true);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  SettleAll();
  const size_t asks = PageAsks(1);
  // First waits of a quarter second, doubling: asked at about 0, 0.25,
  // 0.75, 1.75 and 3.75 s. Fewer on a slow machine, never one a frame.
  EXPECT_GE(asks, 3u);
  EXPECT_LE(asks, 6u);
}

}  // namespace
}  // namespace slate_testing
