#include "docs/service/mivo_access_reply.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MIVO {
namespace {

using UTILS::JsonNode;

TEST(AccessReplyTest, CdnUrlListKeepsOrReplacesTheHost) {
  const JsonNode urls(R"(["https://a.test/d/p1.pdf?x=1"])");
  EXPECT_EQ(BuildCdnUrlList(urls, JsonNode(R"(["https://a.test","https://b.test"])")),
            (std::vector<std::string>{"https://a.test/d/p1.pdf?x=1",
                                      "https://b.test/d/p1.pdf?x=1"}));
  EXPECT_TRUE(BuildCdnUrlList(urls, JsonNode("[]")).empty());
  EXPECT_TRUE(BuildCdnUrlList(urls, JsonNode()).empty());
}

TEST(AccessReplyTest, PageFileNamesAndTheNameCheck) {
  const struct {
    const char* url;
    const char* name;
    bool safe;
  } cases[] = {
      {"https://h/p/q.pdf", "q", true},
      {"https://h/docs%2Fq.b.pdf?t=1", "q.b", true},
      {"https://h/docs%2Fab12%2Fpage_3.pdf?Expires=1", "page_3", true},
      {"https://h/d/....pdf", "...", true},
      {"https://h/d/...pdf", "..", false},
      {"https://h/d/.pdf", "", false},
      {"https://h/d/a%5Cb.pdf", "a%5Cb", true},
      {"https://h/d/noext", "noext", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageFileNameOfUrl(c.url), c.name) << c.url;
    EXPECT_EQ(IsSafeServiceName(PageFileNameOfUrl(c.url)), c.safe) << c.url;
  }
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "../x", "a\x01", "a\x7f"}) {
    EXPECT_FALSE(IsSafeServiceName(bad)) << bad;
  }
  EXPECT_FALSE(IsSafeServiceName(std::string("a\0b", 3)));
}

const char kSplitReply[] = R"({
  "file_hash": "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1", "file_type": 1, "expect_file_type": 8, "file_name": "deck.pptx",
  "cdn_hosts": ["https://cdn1.test"],
  "split_file_list": [
    {"file_name": "part1.pdf", "file_size": 10, "page_count": 3,
     "split_data": [{"file_urls": ["https://x.test/a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1/part1.pdf"],
                     "encrypt_data": {"content_size": 2048, "method": 2},
                     "page_data": [[960.9, 540, 0, 3]]}]},
    {"file_name": "part2.pdf", "file_size": 20, "page_count": 2,
     "split_data": [{"file_urls": ["https://x.test/a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1/part2.pdf"],
                     "page_data": [[800, 600, 0, 2]]}]}],
  "thumbnails": ["t1", "t2", "t3", "t4", "t5", "t6"],
  "notes": ["a\rb", "", "", "", "", "beyond"]
})";

// Download URLs are fetched by the transfer library, which knows more than
// the web: a local file, or other protocols to any host. Only http(s) URLs
// of the service are taken; a reply naming another one is refused.
TEST(AccessReplyTest, DownloadUrlsOtherThanWebUrlsRefuseTheReply) {
  const auto with_host = [](const std::string& text, const std::string& host) {
    std::string out = text;
    const std::string from = "\"https://cdn1.test\"";
    out.replace(out.find(from), from.size(), "\"" + host + "\"");
    return out;
  };
  const std::string image =
      R"({"file_hash":"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b","file_type":16,
      "expect_file_type":16,"file_name":"p.png","file_urls":["https://a.test/p.png"],
      "cdn_hosts":["https://cdn1.test"],"original_file_urls":["https://a.test/p.png"]})";
  const struct {
    const char* host;
    bool taken;
  } hosts[] = {
      {"https://cdn1.test", true},     {"HTTP://cdn1.test", true},
      {"file://", false},              {"file:///etc", false},
      {"gopher://127.0.0.1:6379", false}, {"dict://127.0.0.1:11211", false},
      {"ftp.cdn1.test", false},        {"", false},
  };
  for (const auto& h : hosts) {
    for (const std::string& base : {std::string(kSplitReply), image}) {
      const std::string text = with_host(base, h.host);
      AccessDocument doc;
      EXPECT_EQ(ReadAccessDocument(JsonNode(text.c_str()), &doc) == 0, h.taken)
          << h.host << " in " << text;
      AccessCacheListing listing;
      EXPECT_EQ(ReadAccessCacheListing(JsonNode(text.c_str()), true, &listing) == 0,
                h.taken)
          << h.host << " in " << text;
    }
    EXPECT_EQ(ReadSaveAsUrls(JsonNode(with_host(image, h.host).c_str())).empty(),
              !h.taken)
        << h.host;
  }
}

// The split files' sizes add up without wrapping: sizes near the largest
// u64 give the largest total, never a small one.
TEST(AccessReplyTest, SplitFileSizesAddUpWithoutWrapping) {
  const struct {
    const char* first;
    const char* second;
    u64 total;
  } cases[] = {
      {"10", "20", 30u},
      {"18446744073709551615", "5", UINT64_MAX},
      {"9223372036854775808", "9223372036854775808", UINT64_MAX},
      {"18446744073709551610", "5", UINT64_MAX},
      {"-1", "1e308", 0u},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.first << " + " << c.second);
    std::string reply = kSplitReply;
    reply.replace(reply.find("\"file_size\": 10"), 15,
                  std::string("\"file_size\": ") + c.first);
    reply.replace(reply.find("\"file_size\": 20"), 15,
                  std::string("\"file_size\": ") + c.second);
    AccessDocument doc;
    ASSERT_EQ(ReadAccessDocument(JsonNode(reply.c_str()), &doc), 0);
    EXPECT_EQ(doc.total_size, c.total);
  }
}

TEST(AccessReplyTest, SplitDocumentGivesNumberedPagesPerFile) {
  AccessDocument doc;
  ASSERT_EQ(ReadAccessDocument(JsonNode(kSplitReply), &doc), 0);
  ASSERT_EQ(doc.pages.size(), 5u);
  EXPECT_EQ(doc.split_count, 2);
  EXPECT_EQ(doc.total_size, 30u);
  EXPECT_EQ(doc.record, "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1:part1;part2;");
  for (int i = 0; i < 5; ++i) {
    const PdfPage& page = doc.pages[static_cast<size_t>(i)];
    EXPECT_EQ(page.page_num, i + 1);
    EXPECT_EQ(page.width, i < 3 ? 960 : 800);
    EXPECT_EQ(page.file_name, i < 3 ? "part1" : "part2");
    EXPECT_EQ(page.sheet_name, i < 3 ? "part1" : "part2");
    EXPECT_EQ(page.content_size, i < 3 ? 2048 : 1024);
    EXPECT_EQ(page.thumbnail_url, "t" + std::to_string(i + 1));
  }
  EXPECT_EQ(
      doc.pages[0].file_urls,
      std::vector<std::string>{
          "https://cdn1.test/a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1/part1.pdf"});
  EXPECT_EQ(doc.pages[0].notes, "a\r\nb");
}

// Only a carriage return that ends no line gets its line feed: notes
// already holding "\r\n" come back unchanged.
TEST(AccessReplyTest, NotesGetALineFeedAfterALoneCarriageReturnOnly) {
  const struct {
    const char* json;  // the note as JSON text
    const char* notes;
  } cases[] = {
      {R"("a\rb")", "a\r\nb"},
      {R"("a\r\nb")", "a\r\nb"},
      {R"("a\r\r\nb\r")", "a\r\n\r\nb\r\n"},
      {R"("a\nb")", "a\nb"},
      {R"("\r\n\r\n")", "\r\n\r\n"},
  };
  const std::string reply = kSplitReply;
  for (const auto& c : cases) {
    std::string text = reply;
    const std::string from = R"("a\rb")";
    text.replace(text.find(from), from.size(), c.json);
    AccessDocument doc;
    ASSERT_EQ(ReadAccessDocument(JsonNode(text.c_str()), &doc), 0) << c.json;
    EXPECT_EQ(doc.pages[0].notes, c.notes) << c.json;
  }
}

// kSplitReply with the first `from` replaced by `to`.
std::string With(const std::string& from, const std::string& to) {
  std::string text = kSplitReply;
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(AccessReplyTest, RefusedNamesAndCounts) {
  const std::string refused[] = {
      With("\"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1\"", "\"../x\""),
      With("\"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1\"", "\"a\\\\b\""),
      With("\"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1\"", "\"..\""),
      With("x.test/a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1/part2.pdf",
           "x.test/a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1/...pdf"),
      With("[800, 600, 0, 2]", "[800, 600, 0, -1]"),
      With("[800, 600, 0, 2]", "[800, 600, 0, 9998]"),
  };
  for (const std::string& text : refused) {
    AccessDocument doc;
    EXPECT_EQ(ReadAccessDocument(JsonNode(text.c_str()), &doc), -103) << text;
  }
  AccessDocument doc;
  EXPECT_EQ(ReadAccessDocument(
                JsonNode(With("[800, 600, 0, 2]", "[800, 600, 0, 9997]").c_str()),
                &doc),
            0);
  EXPECT_EQ(doc.pages.size(), 10000u);
  AccessCacheListing listing;
  EXPECT_EQ(
      ReadAccessCacheListing(
          JsonNode(
              With("\"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1\"", "\"a/b\"").c_str()),
          true, &listing),
      -103);
}

// The file hash names the version's folder in the cache, where the library
// later removes what it made: only the form the service names versions by
// (the MD5 of the file, 32 lower-case hex characters) is taken; a reply
// with any other hash, safe name or not, is refused whole, for loading and
// for cache queries and saves alike.
TEST(AccessReplyTest, AHashOtherThanAVersionsRefusesTheReply) {
  const struct {
    std::string hash;
    bool taken;
  } cases[] = {
      {"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1",
       true},  // control: the form of the service
      {"0123456789abcdef0123456789abcdef", true},
      {"0123456789ABCDEF0123456789ABCDEF", false},   // upper case
      {"0123456789abcdef0123456789abcde", false},    // 31 characters
      {"0123456789abcdef0123456789abcdef0", false},  // 33 characters
      {"0123456789abcdef0123456789abcdeg", false},   // not hex
      {"app", false},                                // an application folder
      {"cache", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hash);
    const std::string text =
        With("\"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1\"", "\"" + c.hash + "\"");
    AccessDocument doc;
    EXPECT_EQ(ReadAccessDocument(JsonNode(text.c_str()), &doc),
              c.taken ? 0 : -103);
    for (bool forSave : {false, true}) {
      AccessCacheListing listing;
      EXPECT_EQ(
          ReadAccessCacheListing(JsonNode(text.c_str()), forSave, &listing),
          c.taken ? 0 : -103);
    }
  }
}

// Each split file the service lists becomes a record of the load answer
// (MivoDocsSplitFile, 2 KB), also one that holds no page: a listing of more
// split files than a document may have pages is refused, so that a reply of
// a few megabytes cannot make the answer take gigabytes.
TEST(AccessReplyTest, SplitListsLongerThanThePageLimitAreRefused) {
  const struct {
    int64_t entries;
    int32_t result;
  } cases[] = {{kMaxAccessPages, 0}, {kMaxAccessPages + 1, -103}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entries);
    std::string empty;
    for (int64_t i = 2; i < c.entries; ++i) empty += ",{}";
    // A document the answer lists without virtual pages: no page cut bounds
    // its split files later.
    std::string text = With("[[800, 600, 0, 2]]}]}", "[[800, 600, 0, 2]]}]}" + empty);
    text.replace(text.find("\"file_type\": 1,"), 15, "\"file_type\": 512,");
    AccessDocument doc;
    EXPECT_EQ(ReadAccessDocument(JsonNode(text.c_str()), &doc), c.result);
    if (c.result == 0) EXPECT_EQ(doc.split_count, c.entries);
  }
}

// A hostile reply: counts whose sum overflows int64, more CDN hosts than a
// file has any use for, or download lists that together pass the URL
// budget. Each is refused whole, with no arithmetic overflow on the way.
TEST(AccessReplyTest, HostileCountsAndHostListsAreRefused) {
  std::string hosts17;
  for (int i = 0; i < 17; ++i) {
    hosts17 += std::string(i ? "," : "") + "\"https://c" + std::to_string(i) +
               ".test\"";
  }
  // 200 page files of one page each through one host of 100000 bytes:
  // 20 MB of URLs from a reply of 106 KB.
  std::string files;
  for (int i = 0; i < 200; ++i) {
    files += std::string(i ? "," : "") + "{\"file_urls\":[\"https://x.test/f" +
             std::to_string(i) + ".pdf\"],\"page_data\":[[10,10,0,1]]}";
  }
  const std::string budget =
      "{\"file_hash\":\"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b\",\"file_type\":1,"
      "\"expect_file_type\":8,"
      "\"cdn_hosts\":[\"https://" +
      std::string(100000, 'h') + "\"],\"split_file_list\":[{\"split_data\":[" +
      files + "]}]}";
  // `listing`: cache listings read the same URLs and are refused too.
  const struct {
    const char* name;
    std::string text;
    bool listing;
  } refused[] = {
      {"largest count",
       With("[800, 600, 0, 2]", "[800, 600, 0, 9223372036854775807]"), false},
      {"largest count after one",
       With("[[960.9, 540, 0, 3]]",
            "[[960.9, 540, 0, 3], [1, 1, 0, 9223372036854775807]]"),
       false},
      {"17 hosts", With("[\"https://cdn1.test\"]", "[" + hosts17 + "]"), true},
      {"URL budget", budget, true},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    AccessDocument doc;
    EXPECT_EQ(ReadAccessDocument(JsonNode(c.text.c_str()), &doc), -103);
    AccessCacheListing listing;
    if (c.listing) {
      EXPECT_EQ(ReadAccessCacheListing(JsonNode(c.text.c_str()), true, &listing),
                -103);
    }
  }
  // The pages of one page file share its one download list.
  AccessDocument doc;
  ASSERT_EQ(ReadAccessDocument(JsonNode(kSplitReply), &doc), 0);
  EXPECT_EQ(&doc.pages[0].file_urls.get(), &doc.pages[2].file_urls.get());
}

TEST(AccessReplyTest, FileInfoRefusesPageCountsOutOfRange) {
  const std::vector<std::vector<std::string>> cases = {
      {"9223372036854775807", "1"}, {"1", "9223372036854775807"},
      {"4294967297"}, {"-1"}, {"10001"}, {"5000", "5001"}};
  for (const std::vector<std::string>& counts : cases) {
    std::string entries;
    for (const std::string& count : counts) {
      entries += std::string(entries.empty() ? "" : ",") +
                 "{\"page_count\":" + count + "}";
    }
    SCOPED_TRACE(entries);
    const std::string text =
        "{\"expect_file_type\":8,\"file_name\":\"d\",\"split_file_list\":[" +
        entries + "]}";
    MivoDocsFileInfo info;
    EXPECT_EQ(ReadAccessFileInfo(JsonNode(text.c_str()), &info), -103);
    EXPECT_EQ(info.page_count, 0);
  }
}

TEST(AccessReplyTest, ImageDynamicAndMissingSplitList) {
  AccessDocument doc;
  ASSERT_EQ(
      ReadAccessDocument(
          JsonNode(
              R"({"file_hash":"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b","file_type":16,
      "expect_file_type":16,"file_name":"p.png","width":30,"height":20,
      "file_size":99,"file_urls":["https://a.test/p.png"],"cdn_hosts":["https://a.test"],
      "thumbnail":{"width":3,"height":2,"file_urls":["https://a.test/s.png"]}})"),
          &doc),
      0);
  ASSERT_EQ(doc.pages.size(), 2u);
  EXPECT_TRUE(doc.is_image);
  EXPECT_EQ(doc.pages[1].file_name, "small_p.png");
  EXPECT_EQ(doc.record, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b:");
  EXPECT_EQ(doc.total_size, 99u);
  EXPECT_EQ(
      ReadAccessDocument(
          JsonNode(
              R"({"file_hash":"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b","file_type":16,
      "expect_file_type":16,"file_name":"..","cdn_hosts":[]})"),
          &doc),
      -103);
  ASSERT_EQ(
      ReadAccessDocument(
          JsonNode(
              R"({"file_hash":"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b","file_type":1,
      "expect_file_type":512,"file_name":"deck.pptx","page_count":4})"),
          &doc),
      0);
  EXPECT_EQ(doc.type, 512);
  ASSERT_EQ(doc.pages.size(), 4u);
  EXPECT_EQ(doc.pages[3].page_num, 1);
  EXPECT_EQ(doc.pages[3].sheet_name, "deck");
  EXPECT_EQ(
      ReadAccessDocument(
          JsonNode(
              R"({"file_hash":"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b","file_type":2,
      "expect_file_type":8})"),
          &doc),
      -101);
}

TEST(AccessReplyTest, FileInfoSumsPageCountsForPdfOutput) {
  MivoDocsFileInfo info;
  EXPECT_EQ(ReadAccessFileInfo(JsonNode(kSplitReply), &info), 0);
  EXPECT_EQ(info.page_count, 5);
  EXPECT_EQ(info.file_type, 1);
  EXPECT_STREQ(info.file_hash, "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1");
  EXPECT_STREQ(info.file_name, "deck.pptx");
  ReadAccessFileInfo(JsonNode(R"({"expect_file_type":16,"file_urls":["u1","u2"]})"),
                     &info);
  EXPECT_EQ(info.page_count, 1);
  EXPECT_STREQ(info.file_url, "u1");
}

// Every page file holds at least one page, and a document has at most
// kMaxAccessPages of them: a cache listing naming more page files is
// refused before it makes a download list (and later a download) for each.
TEST(AccessReplyTest, CacheListingsOfMorePageFilesThanPagesAreRefused) {
  const auto listing_of = [](int files) {
    std::string data;
    for (int i = 0; i < files; ++i) {
      data += std::string(i ? "," : "") +
              "{\"file_urls\":[\"/0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b/f" +
              std::to_string(i) + ".pdf\"],\"page_data\":[[1,1,0,1]]}";
    }
    return "{\"file_hash\":\"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b\",\"file_type\":"
           "1,\"expect_file_type\":8,"
           "\"cdn_hosts\":[\"https://c.test\"],\"split_file_list\":["
           "{\"split_data\":[" +
           data + "]}]}";
  };
  const struct {
    int files;
    int32_t result;
  } cases[] = {{static_cast<int>(kMaxAccessPages), 0},
               {static_cast<int>(kMaxAccessPages) + 1, -103}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files);
    for (bool forSave : {false, true}) {
      AccessCacheListing listing;
      EXPECT_EQ(ReadAccessCacheListing(JsonNode(listing_of(c.files).c_str()),
                                       forSave, &listing),
                c.result);
      if (c.result == 0) {
        EXPECT_EQ(listing.files.size(), static_cast<size_t>(c.files));
      }
    }
  }
}

TEST(AccessReplyTest, CacheListingsForQueryAndSave) {
  AccessCacheListing listing;
  ASSERT_EQ(ReadAccessCacheListing(JsonNode(kSplitReply), false, &listing), 0);
  ASSERT_EQ(listing.files.size(), 2u);
  EXPECT_EQ(listing.files[1].name, "part2");
  EXPECT_EQ(listing.expect_file_type, 8);
  // Each file's encrypted head as its split entry gives it, else 1024.
  EXPECT_EQ(listing.files[0].crypt.content_size, 2048);
  EXPECT_EQ(listing.files[0].crypt.encrypt_method, 2);
  EXPECT_EQ(listing.files[1].crypt.content_size, 1024);
  EXPECT_EQ(listing.record, "a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1:part1;part2;");
  EXPECT_EQ(listing.split_data_count, 2u);
  const JsonNode image(
      R"({"file_hash":"0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b","file_type":16,"file_name":"p.png",
      "file_urls":["https://a.test/p.png"],"cdn_hosts":["https://a.test"]})");
  ASSERT_EQ(ReadAccessCacheListing(image, false, &listing), 0);
  EXPECT_EQ(listing.record, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b:p.png;");
  ASSERT_EQ(ReadAccessCacheListing(image, true, &listing), 0);
  EXPECT_EQ(listing.record, "0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b0b:");
  EXPECT_EQ(listing.files.size(), 1u);
}

}  // namespace
}  // namespace MIVO
