// Document whiteboards through the exports of libMivoSlate.so, with roomsim
// as the room library and docsim as the document library: boards made from
// a file id (one per sheet for a spreadsheet), boards of the room waiting
// for their documents, and the pages shown, flipped, scrolled and zoomed in
// a view.
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "testing/docsim/docsim_client.h"
#include "testing/mivo_rerun_testing.h"
#include "whiteboard/api/mivo_slate_docsim_test_support.h"
#include "xplatform/mivowin/mwgdi.h"

namespace slate_testing {
namespace {

constexpr char kRoomCreate[] = "mivo_whiteboard_create";
constexpr char kScrollCanvas[] = "mivo_whiteboard_scroll_canvas";

// A document of `count` portrait 600 x 800 pages (type 8), each page its
// own virtual page.
// A document of `count` pages of `width` x `height` of `type`, each page
// its own virtual page; `image`: answered with that image file.
std::string Document(const char* file_id, int count, int type = 8,
                     int width = 600, int height = 800,
                     const std::string& image = "memory") {
  const std::string size = R"(,"width":)" + std::to_string(width) +
                           R"(,"height":)" + std::to_string(height);
  std::string pages;
  for (int page = 1; page <= count; ++page) {
    const std::string n = std::to_string(page);
    if (page > 1) pages += ",";
    pages += R"({"page":)" + n + size + R"(,"virtual":[{"page":)" + n + size +
             "}]}";
  }
  return std::string(R"({"file_id":")") + file_id + R"(","type":)" +
         std::to_string(type) + R"(,"name":"deck.pdf","image":")" + image +
         R"(","records":[{"name":"S1","pages":[)" + pages + "]}]}";
}
std::string PortraitDocument(const char* file_id, int count) {
  return Document(file_id, count);
}
// A spreadsheet of three sheets of different sizes.
constexpr char kBook[] =
    R"({"file_id":"xl","type":4,"name":"book.xlsx","records":[)"
    R"({"name":"S1","pages":[{"page":1,"width":1000,"height":500},)"
    R"({"page":2,"width":1000,"height":500}]},)"
    R"({"name":"S2","pages":[{"page":3,"width":800,"height":300}]},)"
    R"({"name":"S3","pages":[{"page":4,"width":500,"height":100},)"
    R"({"page":5,"width":500,"height":100},)"
    R"({"page":6,"width":500,"height":100}]}]})";

std::string DocumentContent(const char* file_id, int type) {
  return std::string(R"({"whiteboard_page_count":1,"file_info":{"file_id":")") +
         file_id + R"(","file_name":"n","file_type":)" + std::to_string(type) +
         "}}";
}

// The whiteboard library over roomsim and docsim with a portrait deck "f3"
// and the spreadsheet "xl".
class DocBoardsTest : public SlateDocsimTest {
 protected:
  DocBoardsTest() { documents_ = {PortraitDocument("f3", 3), kBook}; }

  // The answer line of create request `seq`.
  std::string CreateAnswer(uint32_t seq) {
    const std::string prefix = "create " + std::to_string(seq) + " ";
    EXPECT_TRUE(recorder_.WaitFor(prefix, 1));
    const std::vector<std::string> lines = recorder_.Starting(prefix);
    return lines.empty() ? "" : lines.back();
  }
  uint64_t CreateDocumentBoard(const char* file_id) {
    const mivo_whiteboard_view_model model = DocumentModel(file_id);
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    const std::string line = CreateAnswer(seq);
    const std::string ok = "create " + std::to_string(seq) + " 0 [";
    EXPECT_EQ(ok, line.substr(0, ok.size()));
    return line.size() > ok.size() ? std::stoull(line.substr(ok.size())) : 0;
  }
  // A view over the application window showing the document `file_id`.
  void ShowDeck(const char* file_id = "f3") {
    view_ = CreateView();
    board_ = CreateDocumentBoard(file_id);
    ASSERT_NE(0u, board_);
    slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
    SettleAll();
  }
  std::vector<std::string> DocsimCalls(const std::string& fn) {
    std::vector<std::string> out;
    const std::string key = "{\"fn\":\"" + fn + "\"";
    for (const std::string& line : docsim_.CallLog()) {
      if (line.compare(0, key.size(), key) == 0) out.push_back(line);
    }
    return out;
  }
  static double Rate(const std::string& line) {
    const size_t at = line.find("\"rate\":");
    return at == std::string::npos ? -1 : std::atof(line.c_str() + at + 7);
  }
  // A copy of the library's answer for board `id`.
  mivo_whiteboard_view_model ViewModel(uint64_t id) {
    return *slate_.mivo_whiteboard_get_whiteboard_view_model(id);
  }
  uint32_t PageColour(uint32_t page) {
    return docsim_.docsim_page_color(page);
  }
  // Re-initialises with `boards` remote document boards that this client
  // never heard announced; their ids.
  std::vector<uint64_t> BoardsMadeWhileAway(
      const std::vector<std::pair<const char*, int>>& boards) {
    const size_t uninits = recorder_.Starting("uninit").size();
    slate_.mivo_whiteboard_uninitialize();
    EXPECT_TRUE(recorder_.WaitFor("uninit", uninits + 1));
    std::vector<uint64_t> ids;
    for (const auto& board : boards) {
      ids.push_back(slate_.roomsim_remote_add(
          "away", DocumentContent(board.first, board.second).c_str(), 3, 4));
    }
    const size_t inits = recorder_.Starting("init").size();
    slate_.mivo_whiteboard_initialize(1, "sign", 4);
    EXPECT_TRUE(recorder_.WaitFor("init", inits + 1));
    return ids;
  }
};

TEST_F(DocBoardsTest, DocumentBoardTakesItsDocumentsFacts) {
  const uint64_t id = CreateDocumentBoard("f3");
  ASSERT_NE(0u, id);
  EXPECT_EQ(1u, CountCalls(kRoomCreate));
  const std::vector<std::string> loads = DocsimCalls("mivo_docs_load");
  ASSERT_EQ(1u, loads.size());
  EXPECT_NE(std::string::npos, loads[0].find(R"("file_id":"f3")"));
  const mivo_whiteboard_view_model model =
      ViewModel(id);
  EXPECT_EQ(1, model.mode);
  EXPECT_EQ(3, model.page_count);
  EXPECT_EQ(600, model.aspect_width);    // the widest page
  EXPECT_EQ(2400, model.aspect_height);  // the pages' heights summed
  EXPECT_STREQ("deck.pdf", model.name);
  EXPECT_STREQ("f3", model.file_id);
  EXPECT_EQ(8, model.file_type);
  EXPECT_EQ(3u, slate_.mivo_whiteboard_get_page_count(id));
  // A name the caller gave is kept.
  mivo_whiteboard_view_model named = DocumentModel("f3");
  std::strcpy(named.name, "mine");
  const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&named);
  const std::string line = CreateAnswer(seq);
  const std::string ok = "create " + std::to_string(seq) + " 0 [";
  ASSERT_EQ(ok, line.substr(0, ok.size()));
  EXPECT_STREQ("mine", ViewModel(
                           std::stoull(line.substr(ok.size())))
                           .name);
}

// Page sizes at the top of their range, alone or summed, give the largest
// aspect side rather than a wrapped one.
TEST_F(DocBoardsTest, AspectSidesBeyondTheIntRangeAreTheLargest) {
  const int kMax = std::numeric_limits<int32_t>::max();
  const struct {
    const char* file_id;
    int pages;
    int width;
    int height;
    int32_t aspect_width;
    int32_t aspect_height;
  } cases[] = {
      {"wide", 1, kMax, 800, kMax, 800},
      {"tall", 2, 600, 2000000000, 600, kMax},
      {"both", 3, kMax, kMax, kMax, kMax},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(docsim_.docsim_add_document(
        Document(c.file_id, c.pages, 8, c.width, c.height).c_str()));
    const uint64_t id = CreateDocumentBoard(c.file_id);
    ASSERT_NE(0u, id) << c.file_id;
    const mivo_whiteboard_view_model model = ViewModel(id);
    EXPECT_EQ(c.aspect_width, model.aspect_width) << c.file_id;
    EXPECT_EQ(c.aspect_height, model.aspect_height) << c.file_id;
    EXPECT_EQ(c.pages, model.page_count) << c.file_id;
  }
}

TEST_F(DocBoardsTest, SpreadsheetGivesOneBoardPerSheetAnsweredTogether) {
  const mivo_whiteboard_view_model model = DocumentModel("xl");
  const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
  const std::string line = CreateAnswer(seq);
  SettleAll();
  EXPECT_EQ(3u, CountCalls(kRoomCreate));
  ASSERT_EQ(1u, recorder_.Starting("create ").size());
  const std::string ok = "create " + std::to_string(seq) + " 0 [";
  ASSERT_EQ(ok, line.substr(0, ok.size()));
  std::vector<uint64_t> ids;
  for (size_t at = ok.size(); at < line.size();) {
    ids.push_back(std::stoull(line.substr(at)));
    at = line.find(',', at);
    if (at == std::string::npos) break;
    ++at;
  }
  ASSERT_EQ(3u, ids.size());
  struct Sheet {
    const char* name;
    int width, height, pages;
  } const sheets[] = {{"S1", 1000, 1000, 2}, {"S2", 800, 300, 1},
                      {"S3", 500, 300, 3}};
  // Arrival order is the room's; each board carries its own sheet.
  std::vector<std::string> seen;
  for (uint64_t id : ids) {
    const mivo_whiteboard_view_model m =
        ViewModel(id);
    seen.push_back(m.file_name);
    for (const Sheet& sheet : sheets) {
      if (std::string(sheet.name) != m.file_name) continue;
      SCOPED_TRACE(sheet.name);
      EXPECT_STREQ(sheet.name, m.name);
      EXPECT_EQ(sheet.width, m.aspect_width);
      EXPECT_EQ(sheet.height, m.aspect_height);
      EXPECT_EQ(sheet.pages, m.page_count);
      EXPECT_EQ(4, m.file_type);
      EXPECT_STREQ("xl", m.file_id);
    }
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::string>{"S1", "S2", "S3"}), seen);
  EXPECT_EQ(0u, Pending());
}

TEST_F(DocBoardsTest, FailedCreationsAnswerWithTheirCode) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* file_id;
    int error;
  } const cases[] = {
      {"unknown document", [] {}, "none", 3000001},
      {"load fails",
       [&] { docsim_.docsim_fail_next("mivo_docs_load", -110); }, "f3",
       3000001},
      {"room refuses", [&] { slate_.roomsim_refuse_next(kRoomCreate); }, "f3",
       3010001},
      {"room fails", [&] { slate_.roomsim_fail_next(kRoomCreate, 5); }, "f3",
       3040003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    const mivo_whiteboard_view_model model = DocumentModel(c.file_id);
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    EXPECT_EQ("create " + std::to_string(seq) + " " + std::to_string(c.error) +
                  " null 0",
              CreateAnswer(seq));
  }
  SettleAll();
  EXPECT_EQ(4u, recorder_.Starting("create ").size());
  // Nothing of them waits any longer.
  EXPECT_EQ(0u, Pending());
}

TEST_F(DocBoardsTest, SpreadsheetWithAFailedSheetIsAnsweredOnce) {
  // One sheet that the room refuses or fails ends the request: neither
  // the other sheets' results nor the end of the session answer it again,
  // and nothing of it waits any longer.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int error;
    bool session_ends;
  } const cases[] = {
      {"second refused, first answered",
       [&] { slate_.roomsim_refuse_nth(kRoomCreate, 2); }, 3010001, false},
      {"second refused, session ends",
       [&] { slate_.roomsim_refuse_nth(kRoomCreate, 2); }, 3010001, true},
      {"first fails, the others answered",
       [&] { slate_.roomsim_fail_next(kRoomCreate, 5); }, 3040003, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    slate_.roomsim_set_hold(true);
    c.arrange();
    const mivo_whiteboard_view_model model = DocumentModel("xl");
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    const std::string answer = "create " + std::to_string(seq) + " ";
    const std::string expected =
        answer + std::to_string(c.error) + " null 0";
    SettleAll();
    if (c.session_ends) BoardsMadeWhileAway({});
    slate_.roomsim_set_hold(false);
    SettleAll();
    EXPECT_EQ(std::vector<std::string>{expected}, recorder_.Starting(answer));
    EXPECT_EQ(0u, Pending());
  }
}

TEST_F(DocBoardsTest, SpreadsheetEndedEarlyLeavesNoBoardInTheRoom) {
  // The application never hears of the boards a failed request made, so
  // the room must not keep them for others to list: those made before the
  // end and those whose results come after it are destroyed there.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int error;
  } const cases[] = {
      {"second refused, first made after",
       [&] { slate_.roomsim_refuse_nth(kRoomCreate, 2); }, 3010001},
      {"first fails, the others made after",
       [&] { slate_.roomsim_fail_next(kRoomCreate, 5); }, 3040003},
      {"second fails, the first made before",
       [&] {
         slate_.roomsim_fail_next(kRoomCreate, 0);
         slate_.roomsim_fail_next(kRoomCreate, 5);
       },
       3040003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t boards = slate_.roomsim_whiteboard_count();
    slate_.roomsim_set_hold(true);
    c.arrange();
    const mivo_whiteboard_view_model model = DocumentModel("xl");
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    const std::string answer = "create " + std::to_string(seq) + " ";
    SettleAll();
    slate_.roomsim_set_hold(false);
    SettleAll();
    EXPECT_EQ(std::vector<std::string>{answer + std::to_string(c.error) +
                                       " null 0"},
              recorder_.Starting(answer));
    EXPECT_EQ(boards, slate_.roomsim_whiteboard_count());
    EXPECT_EQ(0u, Pending());
  }
}

TEST_F(DocBoardsTest, RoomResultsUnderSequenceZeroTakeNoWaitingRequest) {
  // A misbehaving room answers a request under sequence 0 while boards and
  // creations of this client wait for their documents: none of them is
  // ours, and what waits still gets its answer once its document loads.
  struct Case {
    const char* name;
    const char* room_fn;
    std::function<void()> request;
  } const cases[] = {
      {"list", "mivo_whiteboard_get_list",
       [&] { slate_.mivo_whiteboard_get_whiteboard_list(); }},
      {"create", kRoomCreate,
       [&] {
         const mivo_whiteboard_view_model plain = PlainModel();
         slate_.mivo_whiteboard_create_whiteboard(&plain);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    docsim_.docsim_set_hold(true);
    const uint64_t added =
        slate_.roomsim_remote_add("a", DocumentContent("f3", 8).c_str(), 3, 4);
    const mivo_whiteboard_view_model model = DocumentModel("f3");
    const uint32_t seq = slate_.mivo_whiteboard_create_whiteboard(&model);
    SettleAll();
    slate_.roomsim_answer_seq_next(c.room_fn, 0);
    c.request();
    SettleAll();
    docsim_.docsim_set_hold(false);
    SettleAll();
    EXPECT_EQ(std::vector<std::string>{"added [" + std::to_string(added) +
                                       "]"},
              Since("added", 0));
    const std::string ok = "create " + std::to_string(seq) + " 0 [";
    const std::vector<std::string> answers =
        recorder_.Starting("create " + std::to_string(seq) + " ");
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ(ok, answers[0].substr(0, ok.size()));
    recorder_.Clear();
  }
}

TEST_F(DocBoardsTest, ListWaitsForTheDocumentsOfItsBoards) {
  const std::vector<uint64_t> ids =
      BoardsMadeWhileAway({{"f3", 8}, {"none", 8}, {"f3", 8}});
  docsim_.docsim_wait_idle();
  docsim_.docsim_set_hold(true);
  const uint32_t seq = slate_.mivo_whiteboard_get_whiteboard_list();
  SettleAll();
  EXPECT_TRUE(recorder_.Starting("list").empty());
  EXPECT_EQ(3u, DocsimCalls("mivo_docs_load").size());
  docsim_.docsim_set_hold(false);
  SettleAll();
  // After the last load, the failed one no longer holding it up.
  EXPECT_EQ(std::vector<std::string>{"list " + std::to_string(seq) + " 0 " +
                                     Ids(ids.data(), 3)},
            recorder_.Starting("list"));
  EXPECT_EQ(3, ViewModel(ids[0])
                   .page_count);
  // The list reported no added boards.
  EXPECT_TRUE(recorder_.Starting("added").empty());
  EXPECT_EQ(0u, Pending());
}

TEST_F(DocBoardsTest, AddedBoardIsAnnouncedOnceItsDocumentLoaded) {
  docsim_.docsim_set_hold(true);
  const uint64_t good =
      slate_.roomsim_remote_add("a", DocumentContent("f3", 8).c_str(), 3, 4);
  const uint64_t bad =
      slate_.roomsim_remote_add("b", DocumentContent("none", 8).c_str(), 3, 4);
  const uint64_t plain = slate_.roomsim_remote_add("c", "{}", 16, 9);
  SettleAll();
  EXPECT_EQ(std::vector<std::string>{"added [" + std::to_string(plain) + "]"},
            recorder_.Starting("added"));
  docsim_.docsim_set_hold(false);
  SettleAll();
  // The board whose document failed stays unannounced.
  EXPECT_EQ((std::vector<std::string>{"added [" + std::to_string(plain) + "]",
                                      "added [" + std::to_string(good) + "]"}),
            recorder_.Starting("added"));
  EXPECT_EQ(3u, ViewModel(good)
                    .page_count);
  EXPECT_EQ(1, ViewModel(bad)
                   .page_count);
  EXPECT_EQ(0u, Pending());
}

TEST_F(DocBoardsTest, SetCurrentOnAnUnloadedBoardShowsItWhenLoaded) {
  view_ = CreateView();
  docsim_.docsim_set_hold(true);
  const uint64_t id =
      slate_.roomsim_remote_add("a", DocumentContent("f3", 8).c_str(), 3, 4);
  SettleAll();
  slate_.mivo_whiteboard_set_current_whiteboard(view_, id);
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_current_whiteboard(view_));
  EXPECT_EQ(std::vector<std::string>{"error 3040005"},
            recorder_.Starting("error"));
  EXPECT_EQ(2u, DocsimCalls("mivo_docs_load").size());
  docsim_.docsim_set_hold(false);
  SettleAll();
  EXPECT_EQ(id, slate_.mivo_whiteboard_get_current_whiteboard(view_));
  EXPECT_EQ(0u, Pending());
  // Another board shown since is not replaced by anything late.
  const uint64_t plain = CreateBoard();
  slate_.mivo_whiteboard_set_current_whiteboard(view_, plain);
  SettleAll();
  EXPECT_EQ(plain, slate_.mivo_whiteboard_get_current_whiteboard(view_));
}

// The application shows another board while the first one it chose still
// loads its document: the late load must not take the view back.
TEST_F(DocBoardsTest, ABoardChosenWhileAnotherLoadsStaysShown) {
  view_ = CreateView();
  const uint64_t plain = CreateBoard();
  docsim_.docsim_set_hold(true);
  const uint64_t id =
      slate_.roomsim_remote_add("a", DocumentContent("f3", 8).c_str(), 3, 4);
  SettleAll();
  slate_.mivo_whiteboard_set_current_whiteboard(view_, id);
  slate_.mivo_whiteboard_set_current_whiteboard(view_, plain);
  EXPECT_EQ(plain, slate_.mivo_whiteboard_get_current_whiteboard(view_));
  docsim_.docsim_set_hold(false);
  SettleAll();
  EXPECT_EQ(plain, slate_.mivo_whiteboard_get_current_whiteboard(view_));
  EXPECT_EQ(0u, Pending());
}

// ---- pages in a view ----

TEST_F(DocBoardsTest, PagesShowUnderTheDrawingAndFollowFlipsAndScrolls) {
  ShowDeck();
  // The portrait pages fit the application window's width: the view
  // covers it, page 1 from the top.
  Surface s = View();
  ASSERT_EQ(kAppWidth, s.width);
  ASSERT_EQ(kAppHeight, s.height);
  for (uint32_t pixel : s.pixels) ASSERT_EQ(0xFFu, pixel >> 24);
  EXPECT_EQ(PageColour(1), s.at(425, 100));
  EXPECT_EQ(PageColour(1), s.at(10, 440));
  // A pen stroke on top of the page.
  slate_.mivo_whiteboard_set_tool_type(1);
  slate_.mivo_whiteboard_set_brush_color(0xFF0000FF);
  slate_.mivo_whiteboard_set_brush_size(6);
  for (int x = 100; x <= 300; x += 50) {
    mwhost_inject_mouse(x == 100   ? mw::WM_LBUTTONDOWN
                        : x == 300 ? mw::WM_LBUTTONUP
                                   : mw::WM_MOUSEMOVE,
                        kAppX + x, kAppY + 200, kWait);
  }
  SettleAll();
  s = View();
  EXPECT_TRUE(s.Near(200, 200, 2, 0xFF0000FF));
  EXPECT_EQ(PageColour(1), s.at(425, 100));

  // Flip to page 3: shown, reported, sent to the room.
  const size_t scrolls = recorder_.Starting("scroll").size();
  const size_t sent = CountCalls(kScrollCanvas);
  slate_.mivo_whiteboard_flip_page(board_, 3);
  SettleAll();
  EXPECT_EQ(PageColour(3), View().at(425, 100));
  std::vector<std::string> reports = Since("scroll", scrolls);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(" 3", reports[0].substr(reports[0].size() - 2));
  EXPECT_EQ(sent + 1, CountCalls(kScrollCanvas));
  EXPECT_EQ(3u, slate_.mivo_whiteboard_get_current_page(board_));

  // A wheel turn toward the user on page 1 scrolls 100 units, locally.
  slate_.mivo_whiteboard_flip_page(board_, 1);
  SettleAll();
  float h = -1, v = -1;
  slate_.mivo_whiteboard_get_current_scroll_percent(board_, &h, &v);
  EXPECT_EQ(0.0f, v);
  const size_t before_wheel = recorder_.Starting("scroll").size();
  const size_t sent_before_wheel = CountCalls(kScrollCanvas);
  mwhost_inject_wheel(kAppX + 10, kAppY + 10, -120, kWait);
  SettleAll();
  slate_.mivo_whiteboard_get_current_scroll_percent(board_, &h, &v);
  EXPECT_GT(v, 0.0f);
  EXPECT_EQ(1u, Since("scroll", before_wheel).size());
  EXPECT_EQ(sent_before_wheel + 1, CountCalls(kScrollCanvas));
  EXPECT_EQ(1u, slate_.mivo_whiteboard_get_current_page(board_));

  // A remote scroll to the end: page 3 at the bottom, reported, not sent.
  const size_t before_remote = recorder_.Starting("scroll").size();
  const size_t sent_before_remote = CountCalls(kScrollCanvas);
  slate_.roomsim_remote_scroll(board_, 0, 1, 0);
  SettleAll();
  reports = Since("scroll", before_remote);
  ASSERT_EQ(1u, reports.size());
  EXPECT_EQ(" 3", reports[0].substr(reports[0].size() - 2));
  EXPECT_EQ(sent_before_remote, CountCalls(kScrollCanvas));
  EXPECT_EQ(PageColour(3), View().at(425, 440));
  // The current page never passes the last.
  EXPECT_EQ(3u, slate_.mivo_whiteboard_get_current_page(board_));
}

TEST_F(DocBoardsTest, ScaleTwoAsksForPagesAtTwiceTheRate) {
  ShowDeck();
  const std::vector<std::string> first =
      DocsimCalls("mivo_docs_get_page_image");
  ASSERT_FALSE(first.empty());
  const double rate = Rate(first[0]);
  EXPECT_NEAR(850.0 / 600.0, rate, 1e-4);
  const size_t asked = first.size();
  slate_.mivo_whiteboard_set_scale_factor(board_, 2);
  SettleAll();
  EXPECT_FLOAT_EQ(2.0f, slate_.mivo_whiteboard_get_scale_factor(board_));
  const std::vector<std::string> all = DocsimCalls("mivo_docs_get_page_image");
  ASSERT_GT(all.size(), asked);
  for (size_t i = asked; i < all.size(); ++i) {
    EXPECT_NEAR(2 * rate, Rate(all[i]), 1e-4) << all[i];
  }
  // The sharper page is shown.
  EXPECT_EQ(PageColour(1), View().at(425, 225));
}

// A deck of slides (type 1) and where its view must lie in the 850 x 450
// application window.
struct SlideDeck {
  const char* name;
  int count, width, height;  // pages
  int left, top, view_width, view_height;  // the view, in the window
};

void PrintTo(const SlideDeck& deck, std::ostream* out) { *out << deck.name; }

class SlideDecksTest : public DocBoardsTest,
                       public ::testing::WithParamInterface<SlideDeck> {};

TEST_P(SlideDecksTest, ShowOneSlideInAViewOfItsShapeAndIgnoreTheWheel) {
  const SlideDeck& deck = GetParam();
  ASSERT_TRUE(docsim_.docsim_add_document(
      Document(deck.name, deck.count, 1, deck.width, deck.height).c_str()));
  ShowDeck(deck.name);
  mw::RECT placed{};
  ASSERT_TRUE(mw::GetWindowRect(Hwnd(view_), &placed));
  EXPECT_EQ(kAppX + deck.left, placed.left);
  EXPECT_EQ(kAppY + deck.top, placed.top);
  EXPECT_EQ(deck.view_width, placed.right - placed.left);
  EXPECT_EQ(deck.view_height, placed.bottom - placed.top);
  // The first slide fills the view: asked for at the view's width, drawn
  // into every corner.
  const Surface before = View();
  ASSERT_EQ(deck.view_width, before.width);
  ASSERT_EQ(deck.view_height, before.height);
  const std::vector<std::string> asked = DocsimCalls("mivo_docs_get_page_image");
  ASSERT_FALSE(asked.empty());
  EXPECT_NEAR(static_cast<double>(deck.view_width) / deck.width,
              Rate(asked[0]), 1.0 / deck.width);
  for (const auto& [x, y] : {std::pair<int, int>{0, 0},
                             {deck.view_width - 1, 0},
                             {0, deck.view_height - 1},
                             {deck.view_width - 1, deck.view_height - 1}}) {
    EXPECT_EQ(PageColour(1), before.at(x, y)) << x << ", " << y;
  }
  const size_t scrolls = recorder_.Starting("scroll").size();
  mwhost_inject_wheel(placed.left + deck.view_width / 2,
                      placed.top + deck.view_height / 2, -120, kWait);
  SettleAll();
  EXPECT_EQ(scrolls, recorder_.Starting("scroll").size());
  EXPECT_EQ(0u, CountCalls(kScrollCanvas));
  EXPECT_EQ(1u, slate_.mivo_whiteboard_get_current_page(board_));
}

INSTANTIATE_TEST_SUITE_P(
    Decks, SlideDecksTest,
    ::testing::Values(
        // 16:9 letterboxed at the window's height (one pixel short), 800
        // wide, centred.
        SlideDeck{"wide", 3, 1280, 720, 25, 0, 800, 449},
        // A first slide within 640 x 400 and not wider than 1.6 : 1 is 400
        // high, 400 / 300 * 400 = 533.3 wide, centred on whole pixels.
        SlideDeck{"small", 1, 400, 300, 158, 25, 533, 400},
        // Wider than 1.6 : 1 it is 640 wide: 640 x 360 keeps its size.
        SlideDeck{"narrow", 2, 640, 360, 105, 45, 640, 360}),
    [](const ::testing::TestParamInfo<SlideDeck>& info) {
      return std::string(info.param.name);
    });

TEST_F(DocBoardsTest, PagesAnsweredAsImageFilesDrawTheSame) {
  // A 2 x 2 24-bit BMP of one colour, rows bottom-up, padded to 4 bytes.
  const unsigned char b = 0x30, g = 0x60, r = 0x90;
  const unsigned char bmp[] = {
      'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0,
      40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 1, 0, 24, 0, 0, 0, 0, 0,
      16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
      b, g, r, b, g, r, 0, 0, b, g, r, b, g, r, 0, 0};
  char folder[] = "/tmp/docboards-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(folder));
  const std::string path = std::string(folder) + "/page.bmp";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bmp), sizeof bmp);
  ASSERT_TRUE(docsim_.docsim_add_document(
      Document("files", 3, 8, 600, 800, path).c_str()));
  ShowDeck("files");
  unlink(path.c_str());
  rmdir(folder);
  const Surface s = View();
  ASSERT_EQ(kAppWidth, s.width);
  EXPECT_EQ(0xFF906030u, s.at(425, 100));
  EXPECT_EQ(0xFF906030u, s.at(10, 440));
}

TEST_F(DocBoardsTest, AnswersNoBoardClaimsAreFreed) {
  ShowDeck();
  const size_t answered = DocsimCalls("mivo_docs_get_page_image").size();
  docsim_.docsim_set_hold(true);
  slate_.mivo_whiteboard_flip_page(board_, 3);
  SettleAll();
  const size_t asked =
      DocsimCalls("mivo_docs_get_page_image").size() - answered;
  // The board goes while its answers wait.
  slate_.roomsim_remote_remove(board_);
  SettleAll();
  EXPECT_EQ(0u, slate_.mivo_whiteboard_get_current_whiteboard(view_));
  const int objects = mwhost_gdi_object_count();
  const uint64_t delivered = docsim_.docsim_delivered_count();
  docsim_.docsim_set_hold(false);
  SettleAll();
  EXPECT_GT(asked, 0u);
  EXPECT_LE(delivered + 1, docsim_.docsim_delivered_count());
  EXPECT_EQ(objects, mwhost_gdi_object_count());
}

TEST_F(DocBoardsTest, LongDocumentKeepsFewPagesAndFreesLateAnswers) {
  ASSERT_TRUE(
      docsim_.docsim_add_document(PortraitDocument("long", 200).c_str()));
  const int start = mwhost_gdi_object_count();
  // A small application window keeps the page bitmaps small (170 x 226).
  constexpr int kSmall = 170;
  mw::HWND small = mwhost_create_app_window(kAppX, kAppY, kSmall, 90,
                                            kAppColour);
  ASSERT_NE(nullptr, small);
  const uint32_t view_seq = slate_.mivo_whiteboard_create_view(small);
  const std::string prefix = "create_view " + std::to_string(view_seq) + " 0 ";
  ASSERT_TRUE(recorder_.WaitFor(prefix, 1));
  view_ = std::stoull(recorder_.Starting(prefix)[0].substr(prefix.size()));
  board_ = CreateDocumentBoard("long");
  slate_.mivo_whiteboard_set_current_whiteboard(view_, board_);
  SettleAll();
  const int shown = mwhost_gdi_object_count();
  int most = shown;
  constexpr int kSteps = 10;  // 20 pages apart
  for (int step = 1; step <= kSteps; ++step) {
    // The answers for a position half a step earlier arrive only after the
    // board moved on: late, no longer wanted.
    docsim_.docsim_set_hold(true);
    slate_.mivo_whiteboard_scroll(board_, 0, (step - 0.5f) / kSteps);
    Settle();
    slate_.mivo_whiteboard_scroll(board_, 0, static_cast<float>(step) / kSteps);
    Settle();
    docsim_.docsim_set_hold(false);
    SettleAll();
    most = std::max(most, mwhost_gdi_object_count());
  }
  EXPECT_GT(DocsimCalls("mivo_docs_get_page_image").size(), 4u * kSteps);
  const Surface last = View();
  ASSERT_EQ(kSmall, last.width);
  EXPECT_EQ(PageColour(200), last.at(kSmall / 2, last.height - 5));
  // Visible pages and one on each side, at most: a handful of bitmaps.
  EXPECT_LE(most, shown + 4);
  EXPECT_EQ(200u, slate_.mivo_whiteboard_get_current_page(board_));
  const size_t uninits = recorder_.Starting("uninit").size();
  slate_.mivo_whiteboard_destroy_view(view_);
  slate_.mivo_whiteboard_uninitialize();
  ASSERT_TRUE(recorder_.WaitFor("uninit", uninits + 1));
  docsim_.docsim_wait_idle();
  Settle();
  mw::DestroyWindow(small);
  EXPECT_EQ(start, mwhost_gdi_object_count());
  slate_.mivo_whiteboard_initialize(1, "sign", 4);
  ASSERT_TRUE(recorder_.WaitFor("init", 2));
}

}  // namespace

// ---- without one of the libraries: a process of its own each ----

namespace {

constexpr char kCaseVariable[] = "MIVO_SLATE_DOC_BOARD_CASE";

TEST(SlateDocBoardsLibraries, MissingLibraryAnswersItsCode) {
  const char* selected = getenv(kCaseVariable);
  if (selected == nullptr) {
    EXPECT_EQ(0, RerunSelfInChild("SlateDocBoardsLibraries.*",
                                  {std::string(kCaseVariable) + "=docs",
                                   "LD_LIBRARY_PATH=" ROOMSIM_STAGE_DIR}));
    EXPECT_EQ(0, RerunSelfInChild("SlateDocBoardsLibraries.*",
                                  {std::string(kCaseVariable) + "=room",
                                   "LD_LIBRARY_PATH=" DOCSIM_FOLIO_DIR}));
    return;
  }
  const std::string missing = selected;
  void* slate = dlopen(MIVO_SLATE_LIBRARY, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(nullptr, slate) << dlerror();
#define SLATE(name) \
  auto name = reinterpret_cast<decltype(&::name)>(dlsym(slate, #name));
  SLATE(mivo_whiteboard_reg_initialize_callback)
  SLATE(mivo_whiteboard_reg_uninitialize_callback)
  SLATE(mivo_whiteboard_reg_create_whiteboard_callback)
  SLATE(mivo_whiteboard_initialize)
  SLATE(mivo_whiteboard_uninitialize)
  SLATE(mivo_whiteboard_create_whiteboard)
#undef SLATE
  Recorder recorder;
  mivo_whiteboard_reg_initialize_callback(
      [](int error, void* ctx) {
        static_cast<Recorder*>(ctx)->Add("init " + std::to_string(error));
      },
      &recorder);
  mivo_whiteboard_reg_uninitialize_callback(
      [](int error, void* ctx) {
        static_cast<Recorder*>(ctx)->Add("uninit " + std::to_string(error));
      },
      &recorder);
  mivo_whiteboard_reg_create_whiteboard_callback(
      [](uint32_t seq, int error, const uint64_t* ids, uint32_t count,
         void* ctx) {
        static_cast<Recorder*>(ctx)->Add("create " + std::to_string(seq) +
                                         " " + std::to_string(error) + " " +
                                         Ids(ids, count));
      },
      &recorder);
  mivo_whiteboard_initialize(1, "sign", 4);
  ASSERT_TRUE(recorder.WaitFor("init", 1));
  mivo_whiteboard_view_model model;
  std::memset(&model, 0, sizeof model);
  model.mode = 1;
  std::strcpy(model.file_id, "f3");
  const uint32_t seq = mivo_whiteboard_create_whiteboard(&model);
  ASSERT_TRUE(recorder.WaitFor("create", 1));
  EXPECT_EQ("create " + std::to_string(seq) +
                (missing == "docs" ? " 10" : " 11") + " null 0",
            recorder.Starting("create")[0]);
  // The process ends only after the library is down.
  mivo_whiteboard_uninitialize();
  ASSERT_TRUE(recorder.WaitFor("uninit", 1));
  mivo_whiteboard_reg_initialize_callback(nullptr, nullptr);
  mivo_whiteboard_reg_uninitialize_callback(nullptr, nullptr);
  mivo_whiteboard_reg_create_whiteboard_callback(nullptr, nullptr);
}

}  // namespace
}  // namespace slate_testing
