/*
 * Runs literal byte strings through the splitter, the message parser, the command builder and the
 * bridge payload parser, with no browser process involved. Bytes go in through Append and come
 * back out through Drain, which empties the splitter. The JSON cases check what is accepted along
 * with what is refused, and commands are parsed back to compare values instead of text. Each test
 * builds its own objects, so no state passes between tests.
 */
#include "xplatform/browser/mivo_browser_message.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace MIVO {
namespace BROWSER {
namespace {

// Next returns false both when no complete message is left and when the stream is broken, so an
// empty result alone does not tell the two apart; callers that care also check broken().
std::vector<std::string> Drain(PipeMessageSplitter& splitter) {
  std::vector<std::string> out;
  std::string message;
  while (splitter.Next(&message)) out.push_back(message);
  return out;
}

TEST(BrowserPipeSplitter, SplitsAtNulAcrossChunksAndKeepsTheRest) {
  PipeMessageSplitter splitter(64);
  // The explicit length of 16 keeps the embedded NULs, where a plain literal would end at the
  // first. The bytes are 7 + NUL, 2 + NUL, a lone NUL, then 4 of an unfinished message.
  const std::string stream("{\"a\":1}\0{}\0\0{\"b\"", 16);
  std::vector<std::string> got;
  for (char c : stream) {  // one byte at a time: the worst chunking
    // The pointer is to a loop variable that is gone after this pass, so the splitter has to keep
    // its own copy of the byte.
    ASSERT_TRUE(splitter.Append(&c, 1));
    for (auto& m : Drain(splitter)) got.push_back(m);
  }
  // Two NULs in a row yield an empty message; it is handed out, not skipped.
  EXPECT_EQ((std::vector<std::string>{"{\"a\":1}", "{}", ""}), got);
  EXPECT_EQ(4u, splitter.pending_bytes());
  ASSERT_TRUE(splitter.Append(":2}\0", 4));
  EXPECT_EQ((std::vector<std::string>{"{\"b\":2}"}), Drain(splitter));
  EXPECT_EQ(0u, splitter.pending_bytes());
}

TEST(BrowserPipeSplitter, MessageOverTheLimitBreaksTheStreamForGood) {
  PipeMessageSplitter splitter(8);
  // Complete messages of exactly the limit pass, with more behind them.
  ASSERT_TRUE(splitter.Append("12345678\0" "1234", 13));
  // The 13 bytes are 8 + NUL + 4. The 4 left over count towards the next message, so 5 more make
  // 9, one above the limit of 8.
  EXPECT_EQ((std::vector<std::string>{"12345678"}), Drain(splitter));
  // The open message reaches 9 bytes without its NUL.
  EXPECT_FALSE(splitter.Append("56789", 5));
  EXPECT_TRUE(splitter.broken());
  // Even the NUL that would end the open message is refused once the stream is broken.
  EXPECT_FALSE(splitter.Append("\0", 1));
  EXPECT_TRUE(Drain(splitter).empty());

  // A long message that arrives whole in one read is refused as well.
  PipeMessageSplitter whole(8);
  // The result of Append is not checked here: both messages are already ended, so no open message
  // is over the limit, and it is Next that refuses the 9 bytes. The short message behind them is
  // not handed out either.
  whole.Append("123456789\0{}\0", 13);
  EXPECT_TRUE(Drain(whole).empty());
  EXPECT_TRUE(whole.broken());
}

TEST(BrowserMessage, RepliesEventsAndRefusals) {
  DevToolsMessage m;
  ASSERT_TRUE(ParseDevToolsMessage(
      R"({"id":7,"result":{"targetId":"T1"},"sessionId":"S"})", &m));
  EXPECT_TRUE(m.is_reply());
  EXPECT_EQ(7, m.id);
  EXPECT_EQ("S", m.session_id);
  EXPECT_EQ("T1", JsonString(m.result, "targetId"));

  ASSERT_TRUE(ParseDevToolsMessage(
      R"({"id":8,"error":{"code":-32000,"message":"No target"}})", &m));
  EXPECT_EQ(8, m.id);
  // The same object held a result from the parse before, so this also checks that a new parse
  // clears it.
  EXPECT_EQ(nullptr, m.result);
  EXPECT_EQ("No target", m.error);

  ASSERT_TRUE(ParseDevToolsMessage(R"({"method":"Page.loadEventFired"})", &m));
  EXPECT_FALSE(m.is_reply());
  EXPECT_EQ("Page.loadEventFired", m.method);
  ASSERT_NE(nullptr, m.params);  // an absent parameter object reads as empty
  EXPECT_EQ(0, JsonInt(m.params, "timestamp"));

  for (const char* bad : {"", "[]", "{}", "{\"id\":-1,\"result\":{}}",
                          "{\"id\":1.5,\"result\":{}}", "{\"id\":2}",
                          "{\"method\":5}", "{\"id\":1,\"result\":{}} x",
                          "{\"method\":\"a\"", "null"}) {
    EXPECT_FALSE(ParseDevToolsMessage(bad, &m)) << bad;
  }
}

// Text that nests too deep for a parse on the call stack, or holds more
// values than any message of ours, is refused; it neither crashes the reader
// nor grows a tree many times its size.
TEST(BrowserMessage, DeepOrManyValuedTextIsRefused) {
  auto event_with = [](const std::string& value) {
    return R"({"method":"Page.x","params":{"v":)" + value + "}}";
  };
  // Builds an array of `count` zeros: 3 gives [0,0,0], and 0 gives [].
  auto zeros = [](size_t count) {
    std::string array = "[";
    for (size_t i = 0; i < count; ++i) array += i == 0 ? "0" : ",0";
    return array + "]";
  };
  // 1,048,576 nested arrays are also over the value limit, while the 1000 levels accepted below
  // come to 1003 values with the event, its method and its params.
  const size_t kDeep = 1u << 20;
  // Four values are the event, its method, its params and the array.
  const size_t kMostZeros = kMaxBrowserMessageValues - 4;
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {event_with(std::string(kDeep, '[') + std::string(kDeep, ']')), false},
      {event_with(std::string(kDeep, '[')), false},
      {event_with(std::string(1000, '[') + std::string(1000, ']')), true},
      {event_with(zeros(kMostZeros)), true},
      {event_with(zeros(kMostZeros + 1)), false},
  };
  for (const Case& c : cases) {
    DevToolsMessage message;
    // Prints only the size on failure, since the longest text is over 2 MiB.
    EXPECT_EQ(c.ok, ParseDevToolsMessage(c.text, &message)) << c.text.size();
  }
  BridgeMethod method;
  std::string text;
  EXPECT_FALSE(ParseBridgePayload(std::string(kDeep, '['), &method, &text));
  // Both wanted members are well formed and 1000 zeros are far below the message limit, so a
  // payload is held to tighter bounds than a message.
  EXPECT_FALSE(ParseBridgePayload(
      R"({"m":"uploadLog","t":"x","more":)" + zeros(1000) + "}", &method,
      &text));
}

TEST(BrowserMessage, CommandsCarryValuesAsJson) {
  const std::string params = JsonParams()
                                 .Str("url", "http://a/\"\\\n")
                                 .Int("n", -3)
                                 .Bool("b", true)
                                 .Raw("args", "[{\"value\":1}]")
                                 .Done();
  const std::string command = BuildCommand(12, "Page.navigate", params, "S1");
  DevToolsMessage parsed;
  rapidjson::Document doc;
  doc.Parse(command.c_str());
  // Must stop the test on failure: the lookups below need a parsed object, as rapidjson only
  // asserts on a wrong type.
  ASSERT_FALSE(doc.HasParseError()) << command;
  EXPECT_EQ(12, doc["id"].GetInt());
  EXPECT_STREQ("Page.navigate", doc["method"].GetString());
  EXPECT_STREQ("S1", doc["sessionId"].GetString());
  // Quote, backslash and newline come back unchanged, which shows that they were escaped on the
  // way out.
  EXPECT_STREQ("http://a/\"\\\n", doc["params"]["url"].GetString());
  EXPECT_EQ(-3, doc["params"]["n"].GetInt());
  EXPECT_EQ(1, doc["params"]["args"][0]["value"].GetInt());
  EXPECT_EQ(std::string::npos,
            BuildCommand(1, "Browser.close", "{}", "").find("sessionId"));
}

TEST(BrowserMessage, BridgePayloads) {
  struct Case {
    std::string payload;
    bool ok;
    // Read only when `ok` is true; refused cases leave it as a placeholder.
    BridgeMethod method;
    std::string text;
  } cases[] = {
      {R"({"m":"syncCurrentPage","t":"3,1"})", true,
       BridgeMethod::kSyncCurrentPage, "3,1"},
      {R"({"m":"syncCurrentStep","t":""})", true,
       BridgeMethod::kSyncCurrentStep, ""},
      {R"({"m":"syncCurrentElement","t":"a\u0000b"})", true,
       BridgeMethod::kSyncCurrentElement, "a"},
      {R"({"m":"uploadLog","t":"h\u00e9llo"})", true, BridgeMethod::kUploadLog,
       "h\xc3\xa9llo"},
      {R"({"m":"SyncCurrentPage","t":"1"})", false, {}, ""},
      {R"({"m":"eval","t":"1"})", false, {}, ""},
      {R"({"m":"uploadLog","t":3})", false, {}, ""},
      {R"({"m":"uploadLog"})", false, {}, ""},
      {R"(["uploadLog","x"])", false, {}, ""},
      {"not json", false, {}, ""},
  };
  for (const Case& c : cases) {
    BridgeMethod method = BridgeMethod::kUploadLog;
    // A non-empty start value shows that an accepted empty text really is written.
    std::string text = "unchanged";
    EXPECT_EQ(c.ok, ParseBridgePayload(c.payload, &method, &text)) << c.payload;
    if (c.ok) {
      EXPECT_EQ(c.method, method) << c.payload;
      EXPECT_EQ(c.text, text) << c.payload;
    }
  }
  EXPECT_STREQ("syncCurrentElement",
               BridgeMethodName(BridgeMethod::kSyncCurrentElement));
}

}  // namespace
}  // namespace BROWSER
}  // namespace MIVO
