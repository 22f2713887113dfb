// The demo as a user runs it: the built program inside the private network
// namespace, each run with its own output folder. A generated document ends
// with exit 0, one PNG per virtual page and page 1 as pdfium draws it, and
// the whiteboard part's screens, the document board among them; a page
// with a half-transparent colour keeps it in its PNG; a missing file and a file that does not convert end with the stage's
// message and exit 1. No run leaves its stand-in services behind.
#include <gtest/gtest.h>

#include <cairo.h>
#include <dirent.h>
#include <stdlib.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "docs/api/mivo_docs_testing.h"
#include "docs/content/mivo_bare_render_testing.h"
#include "testing/netns/mivo_netns.h"
#include "testing/pdf/mivo_test_pdf.h"
#include "xplatform/common/mivofile_testdir.h"

namespace {

mivo_docs_testing::CommandResult RunDemo(const std::string& arguments) {
  return mivo_docs_testing::RunCommand(std::string(MIVO_DEMO_PATH) + " " +
                                       arguments + " 2>&1");
}

// Processes of the stand-in services in this network namespace.
int StandInsRunning() {
  char own[64] = {0};
  if (readlink("/proc/self/ns/net", own, sizeof(own) - 1) < 0) return -1;
  int count = 0;
  DIR* proc = opendir("/proc");
  while (dirent* entry = proc != nullptr ? readdir(proc) : nullptr) {
    const std::string pid = entry->d_name;
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    char net[64] = {0};
    if (readlink(("/proc/" + pid + "/ns/net").c_str(), net, sizeof(net) - 1) <
            0 ||
        std::string(net) != own) {
      continue;
    }
    FILE* file = fopen(("/proc/" + pid + "/cmdline").c_str(), "rb");
    if (file == nullptr) continue;
    std::string line(4096, '\0');
    line.resize(fread(&line[0], 1, line.size(), file));
    fclose(file);
    if (line.find("mivo_standin.py") != std::string::npos) ++count;
  }
  if (proc != nullptr) closedir(proc);
  return count;
}

std::set<std::string> FilesIn(const std::string& folder, const char* suffix) {
  std::set<std::string> names;
  DIR* dir = opendir(folder.c_str());
  while (dirent* entry = dir != nullptr ? readdir(dir) : nullptr) {
    const std::string name = entry->d_name;
    const std::string end = suffix;
    if (name.size() > end.size() &&
        name.compare(name.size() - end.size(), end.size(), end) == 0) {
      names.insert(name);
    }
  }
  if (dir != nullptr) closedir(dir);
  return names;
}

// The pixels of a PNG file as premultiplied BGRA rows; empty when it does
// not decode.
std::string DecodePng(const std::string& path, int* width, int* height) {
  cairo_surface_t* image = cairo_image_surface_create_from_png(path.c_str());
  std::string pixels;
  if (cairo_surface_status(image) == CAIRO_STATUS_SUCCESS) {
    *width = cairo_image_surface_get_width(image);
    *height = cairo_image_surface_get_height(image);
    const int stride = cairo_image_surface_get_stride(image);
    const unsigned char* data = cairo_image_surface_get_data(image);
    for (int row = 0; row < *height; ++row) {
      pixels.append(reinterpret_cast<const char*>(data) + row * stride,
                    static_cast<size_t>(*width) * 4);
    }
  }
  cairo_surface_destroy(image);
  return pixels;
}

class DemoTest : public mivo::testing::FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    MIVO_REQUIRE_PRIVATE_NETWORK();
  }
};

// Without a file the demo generates one: three pages, the last one two
// virtual pages tall. Run twice into one folder, the second time without
// the whiteboard part.
TEST_F(DemoTest, GeneratedDocumentEndsInOnePngPerVirtualPage) {
  const std::string out = Path("out");
  const mivo_docs_testing::CommandResult run = RunDemo("--out " + out);
  ASSERT_EQ(run.status, 0) << run.output;
  for (const char* stage :
       {"[services]", "[documents init]", "[upload]", "[conversion]",
        "[load]", "[render]", "[documents uninit]"}) {
    EXPECT_NE(run.output.find(stage), std::string::npos) << stage;
  }
  EXPECT_EQ(FilesIn(out, ".png"),
            (std::set<std::string>{"page-001.png", "page-002.png",
                                   "page-003.png", "page-004.png"}))
      << run.output;
  int width = 0, height = 0;
  const std::string page1 = DecodePng(out + "/page-001.png", &width, &height);
  ASSERT_EQ(width, 400);
  ASSERT_EQ(height, 300);
  const std::string pdf = ReadFile(out + "/generated.pdf");
  FPDF_LIBRARY_CONFIG config = {2, nullptr, nullptr, 0};
  FPDF_InitLibraryWithConfig(&config);
  EXPECT_TRUE(page1 == MIVO::testing::BareRender(pdf, 0, width, height))
      << "page 1 as pdfium draws the uploaded file";
  FPDF_DestroyLibrary();
  EXPECT_EQ(StandInsRunning(), 0);

  // The whiteboard part ran on the converted document (its own pixels are
  // probed by the whiteboard demo's test); the real document library
  // answered, or stage 3 would have failed.
  for (const char* stage : {"stage 1:", "stage 2:", "stage 3: document",
                            "stage 4:", "mivo-demo: done"}) {
    EXPECT_NE(run.output.find(stage), std::string::npos) << stage;
  }
  EXPECT_EQ(FilesIn(out + "/whiteboard", ".png"),
            (std::set<std::string>{
                "1-fresh-at-scale-2.png", "1-pan-at-scale-2.png",
                "1-plain-board.png",
                "2-remote-finished.png", "2-remote-unfinished.png",
                "3-document-board.png", "3-last-page.png",
                "3-wheel-scrolled.png", "4-before-undo.png", "4-clear.png",
                "4-hidden.png", "4-shown.png", "4-undo.png"}))
      << run.output;

  // The document board shows the page as the document library draws it:
  // the view (1600 x 900 at 160,90) lays the 400 x 300 page out four times
  // larger, so a screen pixel away from the strokes has the colour of the
  // page's pixel a quarter as far from the view's corner (one in each of
  // the page's two rectangles).
  int screen_width = 0, screen_height = 0;
  const std::string screen = DecodePng(out + "/whiteboard/3-document-board.png",
                                       &screen_width, &screen_height);
  ASSERT_EQ(screen_width, 1920);
  ASSERT_EQ(screen_height, 1080);
  const auto pixel = [](const std::string& rows, int row_width, int x, int y) {
    return rows.substr((static_cast<size_t>(y) * row_width + x) * 4, 4);
  };
  for (const auto& probe : {std::make_pair(300, 500), std::make_pair(1360, 890)}) {
    const int page_x = (probe.first - 160) / 4;
    const int page_y = (probe.second - 90) / 4;
    EXPECT_EQ(pixel(screen, screen_width, probe.first, probe.second),
              pixel(page1, width, page_x, page_y))
        << "screen " << probe.first << "," << probe.second;
    EXPECT_NE(pixel(page1, width, page_x, page_y), std::string(4, '\xff'))
        << "the probe lies on a drawn part of the page";
  }

  // A second run into the same folder starts afresh (new PKI, new cache)
  // and leaves nothing of the first run's whiteboard part.
  const mivo_docs_testing::CommandResult again =
      RunDemo("--out " + out + " --documents-only");
  EXPECT_EQ(again.status, 0) << again.output;
  EXPECT_EQ(FilesIn(out, ".png").size(), 4u);
  EXPECT_TRUE(FilesIn(out + "/whiteboard", ".png").empty());
  EXPECT_EQ(StandInsRunning(), 0);
}

// The library hands out straight alpha; a PNG keeps a half-transparent
// colour as it is: (100, 50, 200) at alpha 127 or 128 stays that colour
// instead of being brightened as if it had been premultiplied.
TEST_F(DemoTest, HalfTransparentColourKeepsItsValueInThePng) {
  std::vector<mivo_testing::TestPdfPage> pages(1);
  pages[0].width = 400;
  pages[0].height = 300;
  pages[0].shapes = {
      mivo_testing::MakeRect(100, 100, 200, 100, {100, 50, 200}, 0.5)};
  pages[0].screen_blend = true;  // drawn over clear pixels
  const std::string pdf = mivo_testing::MakeTestPdf(pages, nullptr, 4096);
  WriteFile(Path("clear.pdf"), pdf);
  const std::string out = Path("out");
  const mivo_docs_testing::CommandResult run =
      RunDemo(Path("clear.pdf") + " --out " + out + " --documents-only");
  ASSERT_EQ(run.status, 0) << run.output;
  int width = 0, height = 0;
  const std::string png = DecodePng(out + "/page-001.png", &width, &height);
  ASSERT_EQ(width, 400);
  ASSERT_EQ(height, 300);
  FPDF_LIBRARY_CONFIG config = {2, nullptr, nullptr, 0};
  FPDF_InitLibraryWithConfig(&config);
  const std::string straight = MIVO::testing::BareRender(pdf, 0, width, height);
  FPDF_DestroyLibrary();
  ASSERT_EQ(straight.size(), png.size());
  // pdfium's straight pixels, premultiplied as the decoder hands them out;
  // the PNG's 8-bit round trip may move a channel by one.
  size_t differing = 0;
  for (size_t i = 0; i < straight.size(); i += 4) {
    const int alpha = static_cast<unsigned char>(straight[i + 3]);
    for (size_t c = 0; c < 4; ++c) {
      const int value = static_cast<unsigned char>(straight[i + c]);
      const int expected = c == 3 ? alpha : (value * alpha + 127) / 255;
      if (abs(static_cast<unsigned char>(png[i + c]) - expected) > 1) {
        ++differing;
      }
    }
  }
  EXPECT_EQ(differing, 0u);
  // The square's centre, straight from the PNG: B, G, R, A.
  const size_t centre = (static_cast<size_t>(150) * width + 200) * 4;
  const int alpha = static_cast<unsigned char>(png[centre + 3]);
  ASSERT_NEAR(alpha, 127, 1);
  EXPECT_NEAR(static_cast<unsigned char>(png[centre + 2]) * 255 / alpha, 100, 2);
  EXPECT_NEAR(static_cast<unsigned char>(png[centre + 1]) * 255 / alpha, 50, 2);
  EXPECT_NEAR(static_cast<unsigned char>(png[centre + 0]) * 255 / alpha, 200, 2);
  EXPECT_EQ(StandInsRunning(), 0);
}

TEST_F(DemoTest, FailuresNameTheirStageAndExitNonZero) {
  WriteFile(Path("notes.pdf"), std::string(3000, 'n'));
  const struct {
    const char* name;
    const char* file;
    const char* message;
  } runs[] = {
      {"missing-file", "missing.pdf", "upload failed"},
      {"no-pdf", "notes.pdf", "conversion failed: 64"},
  };
  for (const auto& run : runs) {
    const mivo_docs_testing::CommandResult result =
        RunDemo(Path(run.file) + " --out " + Path(run.name));
    EXPECT_EQ(result.status, 1) << run.name << "\n" << result.output;
    EXPECT_NE(result.output.find(run.message), std::string::npos)
        << run.name << "\n" << result.output;
    EXPECT_TRUE(FilesIn(Path(run.name), ".png").empty()) << run.name;
    EXPECT_EQ(StandInsRunning(), 0) << run.name;
  }
}

}  // namespace
