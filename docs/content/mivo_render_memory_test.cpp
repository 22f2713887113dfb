#include "docs/content/mivo_render_memory.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "docs/content/mivo_content_testing.h"
#include "docs/content/mivo_pdf.h"
#include "testing/pdf/mivo_test_pdf.h"

namespace MIVO {
namespace {

// pdfium's test page of an image in thousands of colourants: a render of
// a few milliseconds that allocates and frees some 17 MiB of working memory.
const char kInksPage[] = MIVO_REAL_PAGES_DIR "/bug_555784.pdf";
constexpr int kInksWidth = 612;  // no media box: US Letter
constexpr int kInksHeight = 792;

std::string ReadAll(const char* path) {
  std::string bytes;
  FILE* file = fopen(path, "rb");
  if (file == nullptr) return bytes;
  char buffer[65536];
  size_t got;
  while ((got = fread(buffer, 1, sizeof(buffer), file)) > 0) bytes.append(buffer, got);
  fclose(file);
  return bytes;
}

// Renders `count` times on a thread of its own, as the library's thread:
// render `round` draws into `pixels` (false ends the process with 3),
// `between` runs after each render. Then ends the process: 0 when no render
// after the first two faulted `limit` or more pages in; else prints the
// faults and ends with 1.
void RenderOnAThreadAndExit(
    int count, size_t pixelBytes, int64_t limit,
    const std::function<bool(int, unsigned char*)>& render,
    const std::function<void()>& between) {
  std::vector<int64_t> faults;
  std::thread renderer([&] {
    std::vector<unsigned char> pixels(pixelBytes);
    for (int round = 0; round < count; ++round) {
      const int64_t before = ThreadPageFaults();
      if (!render(round, pixels.data())) _exit(3);
      faults.push_back(ThreadPageFaults() - before);
      if (between) between();
    }
  });
  renderer.join();
  bool warm = true;
  for (size_t i = 2; i < faults.size(); ++i) warm = warm && faults[i] < limit;
  if (!warm) {
    for (int64_t each : faults) fprintf(stderr, "%lld ", (long long)each);
    fprintf(stderr, "page faults per render\n");
  }
  _exit(warm ? 0 : 1);
}

// In a fresh process (the allocator's thresholds as at start-up): renders
// the inks page of `kFiles` page files in turn, each page once (its first
// view), then the last page again; no render after the first two may fault
// its working memory in anew.
void RenderTheInksPageOnAThreadAndExit() {
  constexpr int kFiles = 12;
  const std::string bytes = ReadAll(kInksPage);
  std::vector<std::unique_ptr<PDF>> files;
  for (int i = 0; i < kFiles; ++i) {
    files.push_back(std::make_unique<PDF>("inks" + std::to_string(i) + ".pdf",
                                          "cafe", MivoFileCrypt()));
    if (files.back()->Open(testing::ContentOf(bytes)) != kPdfOk) _exit(2);
  }
  RenderOnAThreadAndExit(
      kFiles + 4, size_t(kInksWidth) * kInksHeight * 4, kColdRenderFaults,
      [&files](int round, unsigned char* at) {
        PDF& file = *files[static_cast<size_t>(std::min(round, kFiles - 1))];
        return file.Render(&at, 0, kInksWidth, kInksHeight, kInksWidth,
                           kInksHeight, 0, 0) == kPdfOk;
      },
      nullptr);
}

TEST(RenderMemoryTest, RendersOnAThreadOfTheirOwnKeepTheirWorkingMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator maps large blocks on its own";
#endif
  ASSERT_FALSE(ReadAll(kInksPage).empty()) << kInksPage;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(RenderTheInksPageOnAThreadAndExit(), ::testing::ExitedWithCode(0),
              "");
}

// In a fresh process: renders each of `kPages` pages of one image each
// once (their first views), readying the memory between renders as the
// library does between requests when `prepareBetween`; no render after the
// first two may fault more than kFreshRenderFaults pages in. pdfium keeps
// the image stream of every page it parsed until the document closes:
// every first view takes memory of the heap anew.
void FirstViewImagePagesOnAThreadAndExit(bool prepareBetween) {
  constexpr int kPages = 10;
  constexpr int kWidth = 960, kHeight = 540;
  mivo_testing::TestPdfPage page{kWidth, kHeight, {}, {}};
  page.images.push_back({0, 0, kWidth, kHeight, 1200, 675});
  PDF file("images.pdf", "cafe", MivoFileCrypt());
  if (file.Open(testing::ContentOf(mivo_testing::MakeTestPdf(
          std::vector<mivo_testing::TestPdfPage>(kPages, page)))) != kPdfOk) {
    _exit(2);
  }
  RenderOnAThreadAndExit(
      kPages, size_t(kWidth) * kHeight * 4, kFreshRenderFaults + 1,
      [&file](int index, unsigned char* at) {
        return file.Render(&at, index, kWidth, kHeight, kWidth, kHeight, 0,
                           0) == kPdfOk;
      },
      prepareBetween ? std::function<void()>(PrepareRenderMemory) : nullptr);
}

TEST(RenderMemoryTest, FirstViewsFindTheMemoryTheyKeepResident) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "a sanitizer's allocator maps large blocks on its own";
#endif
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Without the readying between renders every first view faults its
  // image stream in: the case shows that the pages take memory anew.
  EXPECT_EXIT(FirstViewImagePagesOnAThreadAndExit(false),
              ::testing::ExitedWithCode(1), "page faults per render");
  EXPECT_EXIT(FirstViewImagePagesOnAThreadAndExit(true),
              ::testing::ExitedWithCode(0), "");
}

// A render whose working memory is all new to the thread: `bytes` of fresh
// pages touched between BeforeRender and AfterRender.
void ColdRender(RenderMemoryReserve* reserve, size_t bytes) {
  reserve->BeforeRender();
  void* fresh = mmap(nullptr, bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(MAP_FAILED, fresh);
  madvise(fresh, bytes, MADV_NOHUGEPAGE);  // one fault per 4 KiB page
  memset(fresh, 1, bytes);
  munmap(fresh, bytes);
  reserve->AfterRender();
}

void WarmRender(RenderMemoryReserve* reserve) {
  reserve->BeforeRender();
  reserve->AfterRender();
}

TEST(RenderMemoryTest, TheReserveIsMadeAgainOnlyWhenRendersKeepFaulting) {
  const size_t cold = (kColdRenderFaults + 256) * 4096;
  RenderMemoryReserve reserve;
  WarmRender(&reserve);
  EXPECT_TRUE(reserve.held());
  EXPECT_EQ(1u, reserve.made_count());
  // One cold render may be the first use of the reserve's pages.
  ColdRender(&reserve, cold);
  WarmRender(&reserve);
  ColdRender(&reserve, cold);
  WarmRender(&reserve);
  EXPECT_EQ(1u, reserve.made_count());
  // Two in a row: the renders' memory is not below the kept block.
  ColdRender(&reserve, cold);
  ColdRender(&reserve, cold);
  EXPECT_EQ(1u, reserve.made_count());
  WarmRender(&reserve);
  EXPECT_EQ(2u, reserve.made_count());
  // Made once more for a run of cold renders, not again while it lasts.
  ColdRender(&reserve, cold);
  ColdRender(&reserve, cold);
  for (int i = 0; i < 4; ++i) ColdRender(&reserve, cold);
  EXPECT_EQ(3u, reserve.made_count());
  // Another thread renders: the reserve moves to its heap.
  std::thread([&reserve] { WarmRender(&reserve); }).join();
  EXPECT_EQ(4u, reserve.made_count());
  reserve.Release();
  EXPECT_FALSE(reserve.held());
}

}  // namespace
}  // namespace MIVO
