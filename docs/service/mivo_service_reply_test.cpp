/*
 * Feeds transport results and reply bodies to the decoding steps and checks the code and the
 * document that come out. Bodies are made in two ways, sealed as the service would send them or as
 * bare JSON, and both must lead to the same codes. The last test builds a page list of the
 * greatest size, which must still be read in full, and then the same list with enough added values
 * to be refused.
 */
#include "docs/service/mivo_service_reply.h"

#include <memory>
#include <string>

#include "docs/service/mivo_access_reply.h"
#include "docs/service/mivo_request_envelope.h"
#include "gtest/gtest.h"

namespace MIVO {
namespace {

std::shared_ptr<std::string> Sealed(const std::string& json) {
  UTILS::JsonNode check;
  // A slip in a test's own JSON shows up here and not as a puzzling decode failure. Parse is used,
  // not ParseReply, because the padded reply below must get through this check and be refused
  // later.
  EXPECT_TRUE(check.Parse(json.c_str())) << json;
  rapidjson::Document document;
  document.Parse(json.c_str());
  const mivo::strutf8 body =
      BuildReqFromJson(document, false, DocServiceBodyType);
  return std::make_shared<std::string>(body.c_str(), body.length());
}

std::shared_ptr<std::string> Plain(const std::string& text) {
  return std::make_shared<std::string>(text);
}

TEST(ServiceReplyTest, TransportResultsMapToCodes) {
  struct Case {
    uint32_t result;
    int32_t code;
  };
  const Case cases[] = {
      {0, 0},          {2, -107},       {1200004, -102}, {1200006, -102},
      {1200008, -102}, {1200028, -102}, {1200055, -102}, {1200056, -102},
      {1200003, -101}, {1200009, -101}, {1200054, -101}, {1300404, -101},
      {1, -101},       {3, -101},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MapTransportResult(c.result), c.code) << c.result;
    UTILS::JsonNode document;
    // Result 0 is left out because the body "{}" has no "ret" and would give -103, not 0. For the
    // others a readable body is passed along, which shows that the transport result decides before
    // the body is looked at.
    if (c.result != 0) {
      EXPECT_EQ(DecodeServiceReply(9, c.result, Plain("{}"), &document),
                c.code)
          << c.result;
      EXPECT_FALSE(document.IsValid());
    }
  }
}

// Failures on the way, and a server too busy to answer now (408, 429), may
// pass; the server's other answers and a request never sent do not.
TEST(ServiceReplyTest, FailuresOnTheWayAreToldFromRefusals) {
  // The rows stand on both sides of the limits: 1300500 and 1300599 pass, 1300499 and 1300600 do
  // not, and of the 4xx rows 408 and 429 alone pass. Results 1 and 2 map to different codes, yet
  // both may pass.
  const struct {
    uint32_t result;
    bool passing;
  } cases[] = {
      {0, false},       {1, true},        {2, true},        {1100001, true},
      {1101001, true},  {1200007, true},  {1200028, true},  {1200056, true},
      {1200060, true},  {1300500, true},  {1300503, true},  {1300599, true},
      {1300408, true},  {1300429, true},
      {1300400, false}, {1300404, false}, {1300302, false}, {1300600, false},
      {1300499, false}, {0xFFFFFFFFu, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPassingTransportFailure(c.result), c.passing) << c.result;
  }
}

TEST(ServiceReplyTest, BodiesToCodes) {
  struct Case {
    const char* name;
    std::shared_ptr<std::string> body;
    int32_t code;
    const char* remaining;  // the document left, "" when none
  };
  // Where "ret" was the only member, "{}" remains, which is a valid document and differs from the
  // "" of a failure. "00ff" is proper hex but just two bytes, not a whole block; "abc" already
  // fails as hex.
  const Case cases[] = {
      {"sealed success", Sealed(R"({"ret":{"code":0},"doc_token":"t"})"), 0,
       R"({"doc_token":"t"})"},
      {"plain success", Plain(R"({"ret":{"code":0},"status":4})"), 0,
       R"({"status":4})"},
      {"service code passes", Sealed(R"({"ret":{"code":5},"x":1})"), 5,
       R"({"x":1})"},
      {"negative service code", Plain(R"({"ret":{"code":-7}})"), -7, "{}"},
      {"ret without code reads 0", Plain(R"({"ret":{}})"), 0, "{}"},
      {"no body", nullptr, -103, ""},
      {"not JSON", Plain("<html>"), -103, ""},
      {"no ret", Plain(R"({"status":1})"), -103, ""},
      {"ret not an object", Plain(R"({"ret":0})"), -103, ""},
      {"ret an array", Plain(R"({"ret":[0]})"), -103, ""},
      {"damaged envelope", Plain(R"({"s":"00ff"})"), -103, ""},
      {"odd hex envelope", Plain(R"({"s":"abc"})"), -103, ""},
      {"sealed text that is no object",
       [] {
         // Opens to a JSON string, not an object.
         rapidjson::Document d;
         d.SetString("not json");
         // The envelope itself is sound and opens, so the refusal comes from the later step that
         // asks for a "ret" member.
         const mivo::strutf8 b = BuildReqFromJson(d, false, 1);
         return std::make_shared<std::string>(b.c_str(), b.length());
       }(),
       -103, ""},
  };
  for (const Case& c : cases) {
    UTILS::JsonNode document;
    EXPECT_EQ(DecodeServiceReply(1, 0, c.body, &document), c.code) << c.name;
    // An empty `remaining` stands for a document that must be invalid. Otherwise validity is
    // asserted before the text is compared.
    if (*c.remaining) {
      ASSERT_TRUE(document.IsValid()) << c.name;
      EXPECT_EQ(document.ToString(), c.remaining) << c.name;
    } else {
      EXPECT_FALSE(document.IsValid()) << c.name;
    }
  }
}

// The largest page list a real reply gives: kMaxAccessPages pages, each in a
// part and a page file of its own, with three URLs, its crypt, its size, a
// thumbnail and a note. `padding` tiny values are added after it, as a
// hostile service would send them to make the tree far larger than the text.
std::string LargestAccessReply(size_t padding) {
  std::string text =
      R"({"ret":{"code":0},"file_hash":"a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1a1","file_type":1,)"
      R"("expect_file_type":8,"file_name":"deck.pptx",)"
      R"("cdn_hosts":["https://cdn1.test","https://cdn2.test"],)"
      R"("split_file_list":[)";
  std::string thumbnails, notes;
  for (int64_t i = 1; i <= kMaxAccessPages; ++i) {
    const std::string n = std::to_string(i);
    // The comma goes before each element but the first, in all three lists at once, so they stay
    // equal in length: one part, one thumbnail and one note per page.
    if (i > 1) text += ',', thumbnails += ',', notes += ',';
    text += R"({"file_name":"part)" + n + R"(.pdf","file_size":1000,)"
            R"("page_count":1,"split_data":[{"file_urls":[)"
            R"("https://x.test/H1/p)" + n + R"(.pdf","https://y.test/H1/p)" +
            n + R"(.pdf","https://z.test/H1/p)" + n + R"(.pdf"],)"
            R"("encrypt_data":{"content_size":2048,"method":2},)"
            R"("page_data":[[960,540,0,1]]}]})";
    thumbnails += "\"https://x.test/H1/t" + n + ".png\"";
    notes += "\"note " + n + "\"";
  }
  text += "],\"thumbnails\":[" + thumbnails + "],\"notes\":[" + notes + "]";
  // One zero is written at once and the loop adds padding - 1 more, so the array holds exactly
  // `padding` values at about two bytes each.
  if (padding > 0) {
    text += ",\"padding\":[0";
    for (size_t i = 1; i < padding; ++i) text += ",0";
    text += "]";
  }
  return text + "}";
}

TEST(ServiceReplyTest, RepliesOfMoreValuesThanAnyRealReplyAreRefused) {
  const std::string largest = LargestAccessReply(0);
  // The padding alone has as many values as the bound allows, so the page list on top of it
  // carries the reply past the bound.
  const std::string hostile = LargestAccessReply(UTILS::kMaxReplyValues);
  // 32 MiB is also the limit on an opened reply. The padded text must stay below it, or the
  // refusal would come from the length, with -101, and the count of values would go untested.
  ASSERT_LT(hostile.size(), 32u << 20);
  struct Case {
    const char* name;
    std::shared_ptr<std::string> body;
    int32_t code;
  };
  const Case cases[] = {
      {"largest real reply, sealed", Sealed(largest), 0},
      {"largest real reply, plain", Plain(largest), 0},
      {"padded past the bound, sealed", Sealed(hostile), -103},
      {"padded past the bound, plain", Plain(hostile), -103},
  };
  // The sealed and the plain form of a reply must get the same answer, since the count is taken
  // after the body is opened.
  for (const Case& c : cases) {
    UTILS::JsonNode document;
    ASSERT_EQ(DecodeServiceReply(1, 0, c.body, &document), c.code) << c.name;
    if (c.code != 0) {
      EXPECT_FALSE(document.IsValid()) << c.name;
      continue;
    }
    // Code 0 alone would not show that the reply arrived whole, so an accepted one is read on into
    // pages and their number is compared.
    AccessDocument doc;
    ASSERT_EQ(ReadAccessDocument(document, &doc), 0) << c.name;
    EXPECT_EQ(doc.pages.size(), static_cast<size_t>(kMaxAccessPages))
        << c.name;
  }
}

}  // namespace
}  // namespace MIVO
