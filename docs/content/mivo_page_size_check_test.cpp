/*
 * Checks the size comparison through a table of descriptions, file names and measured sizes, each
 * with the exact text expected. An empty text stands for no difference, so the rows fix both the
 * verdict and the wording of the log message.
 */
#include "docs/content/mivo_page_size_check.h"

#include <gtest/gtest.h>

#include <cmath>

namespace MIVO {
namespace {

PdfPage Described(int32_t number, const char* file, int32_t width,
                  int32_t height) {
  PdfPage page;
  page.page_num = number;
  page.file_name = file;
  page.width = width;
  page.height = height;
  return page;
}

// Pages 1 and 2 in a.pdf, page 3 in b.pdf.
TEST(PageSizeCheckTest, OnlyTheDescribedPagesOfTheFileAreJudged) {
  // Page 3 is the first page of "b", so it is compared with that file's sizes[0], not with the
  // entry at its page number.
  const std::vector<PdfPage> pages = {Described(1, "a", 200, 150),
                                      Described(2, "a", 300, 100),
                                      Described(3, "b", 100, 100)};
  // In the row "lower", 98.5 becomes 98, two units below 100, and is reported; in "within a unit",
  // 299 and 101 are each one unit off and pass. In "a page short", page 2 has index 1 while only
  // one size is given.
  const struct {
    const char* name;
    std::vector<PdfPage> pages;
    const char* file;
    PageFileSizes sizes;
    const char* difference;
  } rows[] = {
      {"as described (control)", pages, "a", {{200, 150}, {300, 100}}, ""},
      {"the other file (control)", pages, "b", {{100, 100}}, ""},
      {"within a unit", pages, "a", {{200.9, 149.1}, {299, 101}}, ""},
      {"wider", pages, "a", {{200, 150}, {360, 100}},
       "page 2: 360 x 100, described 300 x 100"},
      {"lower", pages, "b", {{100, 98.5}}, "page 3: 100 x 98, described 100 x 100"},
      {"another file's pages", pages, "a", {{100, 100}},
       "page 1: 100 x 100, described 200 x 150"},
      {"a page short", pages, "a", {{200, 150}},
       "page 2: not in the file (1 pages), described 300 x 100"},
      {"pages beyond the described are no matter", pages, "b",
       {{100, 100}, {500, 500}}, ""},
      {"no size described", {Described(1, "a", 0, 0)}, "a", {{640, 480}}, ""},
      {"a file of no page described", pages, "c", {{1, 1}}, ""},
      {"a side of no number", pages, "b", {{100, std::nan("")}},
       "page 3: 100 x 0, described 100 x 100"},
  };
  for (const auto& row : rows) {
    // The result is a std::string, so the expected literal is compared by its characters, not by
    // its address.
    EXPECT_EQ(DescribedPageSizeDifference(row.pages, row.file, row.sizes),
              row.difference)
        << row.name;
  }
}

}  // namespace
}  // namespace MIVO
