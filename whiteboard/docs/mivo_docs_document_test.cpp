/*
 * Checks the document model against hand-made library records: how the type is settled, how texts
 * are read and joined, how sheets are selected, and how pages are found by index or number. Tests
 * describe records as plain specs, which Records turns into the library's structs with their raw
 * pointers and fixed-size text fields. Most tests go through Make, which drops the records before
 * the model is read; those that need values a spec cannot express edit the structs in a Records
 * object and build the model themselves.
 */
#include "whiteboard/docs/mivo_docs_document.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

struct PageSpec {
  int32_t number;
  int32_t width;
  int32_t height;
  std::string notes;
  std::string thumbnail;
  std::vector<MivoDocsVirtualPage> virtual_pages;
  // Defaulted and placed last so that a page spec can leave it out.
  int32_t split = 0;
};

struct RecordSpec {
  std::string name;
  std::vector<PageSpec> pages;
  std::string url_list;
};

// Library records made by the test; they live as long as the builder.
class Records {
 public:
  // Builds from the inside out, virtual pages, then pages, then the record, because each level
  // stores a raw pointer to the one below.
  explicit Records(const std::vector<RecordSpec>& specs) {
    for (const RecordSpec& spec : specs) {
      page_arrays_.emplace_back(spec.pages.size());
      std::vector<MivoDocsPageInfo>& pages = page_arrays_.back();
      for (size_t i = 0; i < spec.pages.size(); ++i) {
        const PageSpec& p = spec.pages[i];
        MivoDocsPageInfo& info = pages[i];
        // Zeroing first matters for the texts: strncpy below copies at most one byte less than the
        // field, so the last byte stays zero and ends even a cut-off text.
        memset(&info, 0, sizeof info);
        info.page_number = p.number;
        info.width = p.width;
        info.height = p.height;
        info.split_value = p.split;
        strncpy(info.notes, p.notes.c_str(), sizeof info.notes - 1);
        strncpy(info.thumbnail_url, p.thumbnail.c_str(),
                sizeof info.thumbnail_url - 1);
        virtual_arrays_.push_back(p.virtual_pages);
        info.virtual_page_count = static_cast<int32_t>(p.virtual_pages.size());
        info.virtual_pages =
            p.virtual_pages.empty() ? nullptr : virtual_arrays_.back().data();
      }
      MivoDocsSplitFile file;
      memset(&file, 0, sizeof file);
      // A record without pages gets a null array, so an empty spec also exercises the model's null
      // check.
      file.pages = pages.empty() ? nullptr : pages.data();
      file.page_count = static_cast<int32_t>(pages.size());
      strncpy(file.name, spec.name.c_str(), sizeof file.name - 1);
      strncpy(file.url_list, spec.url_list.c_str(), sizeof file.url_list - 1);
      files_.push_back(file);
    }
  }
  const MivoDocsSplitFile* data() const { return files_.data(); }
  int32_t count() const { return static_cast<int32_t>(files_.size()); }
  // Gives write access to the same structs that data() hands out, for values the constructor never
  // writes, such as negative counts or fields without a terminating zero.
  std::vector<MivoDocsSplitFile>& files() { return files_; }
  std::vector<MivoDocsPageInfo>& pages(size_t record) {
    return page_arrays_[record];
  }

 private:
  // Adding at the end of a deque leaves its earlier elements in place, so the pointers already
  // stored in pages and records stay valid while more are added.
  std::deque<std::vector<MivoDocsPageInfo>> page_arrays_;
  std::deque<std::vector<MivoDocsVirtualPage>> virtual_arrays_;
  std::vector<MivoDocsSplitFile> files_;
};

// Numbers run from 1 in each call, so two records made this way share page numbers and their pages
// merge in the model.
std::vector<PageSpec> SamePages(int count, int32_t width, int32_t height) {
  std::vector<PageSpec> pages;
  for (int i = 1; i <= count; ++i) pages.push_back({i, width, height, "", "", {}});
  return pages;
}

// The records die when this returns, so each test using it also relies on the model having copied
// what it needs.
MivoDocsDocument Make(int32_t type, const std::vector<RecordSpec>& specs) {
  Records records(specs);
  return MivoDocsDocument(type, "doc.pptx", records.data(), records.count());
}

TEST(MivoDocsDocumentTest, SlideLikePagesBecomeSlidesUnlessTheTypeIsKept) {
  struct Case {
    int32_t type;
    std::vector<RecordSpec> records;
    int32_t expected;
  };
  // 721 / 1280 is still a slide-like ratio, so only the size difference within the record can keep
  // type 8.
  std::vector<PageSpec> one_taller = SamePages(3, 1280, 720);
  one_taller[1].height = 721;
  const Case cases[] = {
      {8, {{"a", SamePages(3, 1280, 720), ""}}, 1},
      {8, {{"a", one_taller, ""}}, 8},
      {8, {{"a", SamePages(3, 1000, 480), ""}}, 8},   // ratio 0.48
      {8, {{"a", SamePages(3, 1000, 1000), ""}}, 8},  // ratio 1.0
      {2, {{"a", SamePages(2, 0, 0), ""}}, 1},        // 0/0 decides nothing
      {2, {{"a", SamePages(2, 0, 10), ""}}, 2},       // infinite ratio
      {4, {{"a", SamePages(3, 1280, 720), ""}}, 4},
      {16, {{"a", SamePages(3, 1280, 720), ""}}, 16},
      {512, {{"a", SamePages(3, 1280, 720), ""}}, 512},
      // Sizes may differ between records, not within one.
      {8,
       {{"a", SamePages(2, 1280, 720), ""}, {"b", SamePages(2, 1000, 700), ""}},
       1},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
    EXPECT_EQ(cases[i].expected, Make(cases[i].type, cases[i].records).GetType())
        << "case " << i;
  }
}

TEST(MivoDocsDocumentTest, NoRecordsGiveAnEmptyModelWithItsName) {
  Records none({});
  // Counts 0 and -1 must stop the build by themselves; count 3 comes with a null array, so there
  // the pointer check must do it.
  for (int32_t count : {0, -1, 3}) {
    MivoDocsDocument doc(8, "name", count == 3 ? nullptr : none.data(), count);
    EXPECT_EQ(0, doc.GetType());
    EXPECT_EQ(0, doc.GetPageCount());
    EXPECT_EQ("", doc.GetH5Url());
    EXPECT_EQ("", doc.GetPptNotes());
    EXPECT_EQ("name", doc.GetCurrentSheetName());
    EXPECT_EQ(MivoDocsDocument::Size(0, 0), doc.GetCurrentSheetPageSize());
    EXPECT_EQ(MivoDocsDocument::Size(0, 0), doc.GetPageSize(1));
  }
  EXPECT_EQ("", MivoDocsDocument(0, nullptr, nullptr, 0).GetCurrentSheetName());
}

TEST(MivoDocsDocumentTest, FirstPartOfTheAddressList) {
  const std::pair<const char*, const char*> cases[] = {
      {"a;b;c", "a"}, {";b", ""}, {"", ""}, {"only", "only"}, {"x;", "x"}};
  for (const auto& c : cases) {
    // The second record has a list of its own, which shows that only the first record's list is
    // read.
    EXPECT_EQ(c.second, Make(512, {{"a", SamePages(1, 10, 10), c.first},
                                   {"b", SamePages(1, 10, 10), "ignored"}})
                            .GetH5Url());
  }
}

TEST(MivoDocsDocumentTest, NotesAndThumbnailsEachEndWithABar) {
  std::vector<PageSpec> pages = SamePages(3, 100, 100);
  pages[0].notes = "x";
  pages[2].notes = "z";
  pages[1].thumbnail = "t2";
  MivoDocsDocument doc = Make(8, {{"a", pages, ""}});
  EXPECT_EQ("x||z|", doc.GetPptNotes());
  EXPECT_EQ("|t2||", doc.GetThumbnailUrls());
}

TEST(MivoDocsDocumentTest, FullTextFieldsAreReadWithinTheirSize) {
  Records records({{"a", SamePages(1, 100, 100), ""}});
  MivoDocsPageInfo& page = records.pages(0)[0];
  // Fills each field to its last byte, leaving no zero to stop at; a read past the end would make
  // the texts longer than expected below.
  memset(page.notes, 'n', sizeof page.notes);
  memset(page.thumbnail_url, 't', sizeof page.thumbnail_url);
  MivoDocsSplitFile& file = records.files()[0];
  memset(file.name, 's', sizeof file.name);
  memset(file.url_list, 'u', sizeof file.url_list);
  // Type 4 makes GetCurrentSheetName return the record's name, the field under test, and not "d".
  MivoDocsDocument doc(4, "d", records.data(), records.count());
  EXPECT_EQ(std::string(20480, 'n') + "|", doc.GetPptNotes());
  EXPECT_EQ(std::string(20480, 't') + "|", doc.GetThumbnailUrls());
  EXPECT_EQ(std::string(1024, 's'), doc.GetCurrentSheetName());
  EXPECT_EQ(std::string(1024, 'u'), doc.GetH5Url());
}

TEST(MivoDocsDocumentTest, SpreadsheetSheetsAreSelectedByExactName) {
  MivoDocsDocument doc =
      Make(4, {{"S1", {{1, 800, 600, "", "", {}}, {2, 1000, 500, "", "", {}}}, ""},
               {"S2", {{3, 300, 200, "", "", {}}}, ""}});
  EXPECT_EQ((std::vector<std::string>{"S1", "S2"}), doc.GetSheetNames());
  EXPECT_EQ("S1", doc.GetCurrentSheetName());
  EXPECT_EQ(2, doc.GetPageCount());
  // The wider of 800 and 1000, and 600 + 500 for the height.
  EXPECT_EQ(MivoDocsDocument::Size(1000, 1100), doc.GetCurrentSheetPageSize());
  // Differs from "S2" only in case, so nothing matches and S1 stays current.
  doc.SelectSheet("s2");
  EXPECT_EQ("S1", doc.GetCurrentSheetName());
  doc.SelectSheet("S2");
  EXPECT_EQ("S2", doc.GetCurrentSheetName());
  EXPECT_EQ(1, doc.GetPageCount());
  EXPECT_EQ(MivoDocsDocument::Size(300, 200), doc.GetPageSize(1));
  EXPECT_EQ(MivoDocsDocument::Size(300, 200), doc.GetCurrentSheetPageSize());

  // A copy shares the sheets but selects its own.
  MivoDocsDocument copy = doc;
  copy.SelectSheet("S1");
  EXPECT_EQ("S2", doc.GetCurrentSheetName());
  EXPECT_EQ("S1", copy.GetCurrentSheetName());
}

TEST(MivoDocsDocumentTest, OtherTypesHaveNoSheetNamesAndUseTheDocumentName) {
  // The ratio 300 / 100 = 3 is outside the slide range, so the type stays 8.
  MivoDocsDocument doc = Make(8, {{"record", SamePages(2, 100, 300), ""}});
  EXPECT_TRUE(doc.GetSheetNames().empty());
  EXPECT_EQ("doc.pptx", doc.GetCurrentSheetName());
}

TEST(MivoDocsDocumentTest, PagesAndVirtualPagesByIndexAndNumber) {
  std::vector<PageSpec> pages = {
      {1, 1000, 3000, "", "", {{1, 1000, 1500}, {2, 1000, 1500}}, 0},
      {2, 2000, 500, "", "", {{3, 1000, 500}, {4, 1000, 500}}, 1},
  };
  MivoDocsDocument doc = Make(8, {{"a", pages, ""}});
  EXPECT_EQ(MivoDocsDocument::Size(1000, 3000), doc.GetPageSize(1));
  // With two pages in the sheet, 0 and 3 are the nearest indexes outside it on either side.
  EXPECT_EQ(MivoDocsDocument::Size(0, 0), doc.GetPageSize(0));
  EXPECT_EQ(MivoDocsDocument::Size(0, 0), doc.GetPageSize(3));
  EXPECT_EQ(0u, doc.IsPageSplitAcross(1));
  EXPECT_EQ(1u, doc.IsPageSplitAcross(2));
  EXPECT_EQ((std::vector<int32_t>{3, 4}), doc.GetVirtualPages(2));
  // Index 7 maps to page number 0, which no page here uses, so an empty list comes back.
  EXPECT_TRUE(doc.GetVirtualPages(7).empty());
  EXPECT_EQ(2, doc.GetPageOfVirtualPage(4));
  EXPECT_EQ(0, doc.GetPageOfVirtualPage(99));
  EXPECT_EQ(MivoDocsDocument::Size(1000, 500), doc.GetVirtualPageSize(3));
  // The previous lookup of 99 added an entry for it, so this finds that entry and its zero size.
  EXPECT_EQ(MivoDocsDocument::Size(0, 0), doc.GetVirtualPageSize(99));
}

TEST(MivoDocsDocumentTest, RepeatedPageNumbersMergeAcrossRecords) {
  // Index 1 is read in the first sheet, yet gives 200x50 and direction 1: both records write the
  // same page 1 and the second comes last, while the virtual page lists add up.
  MivoDocsDocument doc =
      Make(8, {{"a", {{1, 100, 100, "", "", {{1, 100, 100}}, 0}}, ""},
               {"b", {{1, 200, 50, "", "", {{2, 200, 50}}, 1}}, ""}});
  EXPECT_EQ(MivoDocsDocument::Size(200, 50), doc.GetPageSize(1));
  EXPECT_EQ((std::vector<int32_t>{1, 2}), doc.GetVirtualPages(1));
  EXPECT_EQ(1u, doc.IsPageSplitAcross(1));
}

TEST(MivoDocsDocumentTest, NullAndNegativeArraysReadAsNone) {
  Records records({{"a", SamePages(2, 100, 100), ""}, {"b", {}, ""}});
  // The page array is there, but the negative count keeps it from being read, so the current sheet
  // has no pages and no notes.
  records.files()[0].page_count = -3;
  records.pages(0)[0].virtual_page_count = 5;  // with a null pointer
  MivoDocsDocument doc(8, "d", records.data(), records.count());
  EXPECT_EQ(0, doc.GetPageCount());
  EXPECT_EQ("", doc.GetPptNotes());

  Records with_pages({{"a", {{1, 100, 300, "", "", {{1, 100, 300}}}}, ""}});
  // The virtual page array is not null here, so only the count stops the loop; the page itself is
  // still counted.
  with_pages.pages(0)[0].virtual_page_count = -1;
  MivoDocsDocument negative(8, "d", with_pages.data(), with_pages.count());
  EXPECT_EQ(1, negative.GetPageCount());
  EXPECT_TRUE(negative.GetVirtualPages(1).empty());
}

}  // namespace
