/*
 * Pins down how JsonNode parses, reads, copies and writes JSON, with the edge cases its callers
 * can rely on. Most tests parse a short literal and compare getter results; the getter tables wrap
 * each value in a one-member object, so they also pass through GetMember's copy. Later tests cover
 * the value limit at its exact boundary, and nesting deep enough that recursive code would risk
 * exhausting the stack.
 */
#include "utils/mivojson.h"

#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "xplatform/common/mivonumber.h"

namespace MIVO {
namespace UTILS {
namespace {

// The returned node stays usable although `root` is destroyed here, because GetMember copies. An
// invalid text fails the test but still yields an invalid node.
JsonNode Member(const char* text, const char* name) {
  JsonNode root(text);
  EXPECT_TRUE(root.IsValid()) << text;
  return root.GetMember(name);
}

TEST(MivoJson, MissingMemberChains) {
  JsonNode root(R"({"a": 1})");
  ASSERT_TRUE(root.IsValid());
  EXPECT_TRUE(root.HasMember("a"));
  EXPECT_FALSE(root.HasMember("b"));
  EXPECT_FALSE(root.HasMember(nullptr));
  JsonNode b = root.GetMember("b");
  EXPECT_FALSE(b.IsValid());
  EXPECT_EQ(b.AsInt(), 0);
  // Lookups on an invalid node give another invalid node, so callers can chain them and check only
  // the last one.
  EXPECT_FALSE(b.GetMember("c").IsValid());
  EXPECT_FALSE(b.GetMember("c").GetMember("d").IsValid());
  EXPECT_EQ(b.ToString(), "");
  // A scalar has no members, so it behaves like a missing one.
  EXPECT_FALSE(root.GetMember("a").GetMember("x").IsValid());
  EXPECT_EQ(root.GetMember("a").AsInt(), 1);
}

TEST(MivoJson, IntegerGettersReadTheirWidthOrAString) {
  // Each value is read at all four widths. 3000000000 is above 2147483647 but below 4294967296, so
  // only AsInt gives 0; -1 gives 0 from both unsigned getters. Strings may carry spaces, a sign
  // and a hex prefix: " -0x1F " reads as -31.
  struct Case {
    const char* value;
    int as_int;
    unsigned as_uint;
    int64 as_int64;
    u64 as_uint64;
  } cases[] = {
      {"7", 7, 7, 7, 7},
      {"-1", -1, 0, -1, 0},
      {"3000000000", 0, 3000000000u, 3000000000, 3000000000u},
      {"-3000000000", 0, 0, -3000000000LL, 0},
      {"18446744073709551615", 0, 0, 0, 18446744073709551615ull},
      {"2.5", 0, 0, 0, 0},
      {"true", 0, 0, 0, 0},
      {"null", 0, 0, 0, 0},
      {R"("42")", 42, 42, 42, 42},
      {R"("0x10")", 16, 16, 16, 16},
      {R"(" -0x1F ")", -31, 0, -31, 0},
      {R"("12ab")", 12, 12, 12, 12},
      {R"("abc")", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    std::string text = std::string(R"({"v": )") + c.value + "}";
    JsonNode v = Member(text.c_str(), "v");
    EXPECT_EQ(v.AsInt(), c.as_int) << c.value;
    EXPECT_EQ(v.AsUInt(), c.as_uint) << c.value;
    EXPECT_EQ(v.AsInt64(), c.as_int64) << c.value;
    EXPECT_EQ(v.AsUInt64(), c.as_uint64) << c.value;
  }
}

// 4294967296 is 2 to the power 32, one more than u32 can hold. The parser reports failure yet
// still stores a value, and AsUInt must return that same value.
TEST(MivoJson, StringNumbersKeepWhatTheParserAccumulated) {
  JsonNode v = Member(R"({"v": "4294967296"})", "v");
  // Starts at 99 while AsUInt starts from 0, so the two agree only if the parser overwrites its
  // output even when it fails.
  u32 accumulated = 99;
  EXPECT_FALSE(mivo_str_to_uint32("4294967296", &accumulated));
  EXPECT_EQ(v.AsUInt(), accumulated);
  EXPECT_EQ(v.AsUInt64(), 4294967296ull);
}

TEST(MivoJson, AsBoolForms) {
  // 1.0 is false because a number with a fraction part is stored as a double, which AsBool does
  // not read. String matching is exact, hence "True" and "1" are false too.
  struct Case {
    const char* value;
    bool expected;
  } cases[] = {
      {"true", true},        {"false", false},        {R"("true")", true},
      {R"("TRUE")", true},   {R"("True")", false},    {R"("1")", false},
      {"2", true},           {"0", false},            {"-5", true},
      {"3000000000", true},  {"0.5", false},          {"1.0", false},
      {"null", false},       {"[1]", false},          {"-3000000000", false},
  };
  for (const Case& c : cases) {
    std::string text = std::string(R"({"v": )") + c.value + "}";
    EXPECT_EQ(Member(text.c_str(), "v").AsBool(), c.expected) << c.value;
  }
}

TEST(MivoJson, AsDoubleReadsEveryNumberKind) {
  // 18446744073709551615 has no exact double, so it and the expected literal both round to 2 to
  // the power 64. A numeric string gives 0 here, unlike in the integer getters.
  struct Case {
    const char* value;
    double expected;
  } cases[] = {
      {"3", 3.0},
      {"-7", -7.0},
      {"2.5", 2.5},
      {"3000000000", 3000000000.0},
      {"-3000000000", -3000000000.0},
      {"18446744073709551615", 18446744073709551615.0},
      {"1e300", 1e300},
      {R"("3")", 0.0},
      {"true", 0.0},
      {"null", 0.0},
  };
  for (const Case& c : cases) {
    std::string text = std::string(R"({"v": )") + c.value + "}";
    EXPECT_EQ(Member(text.c_str(), "v").AsDouble(), c.expected) << c.value;
  }
}

TEST(MivoJson, Strings) {
  // The escape in "s" puts a zero character inside a five-character value, so the getters return
  // just "ab".
  JsonNode root(R"({"s": "ab\u0000cd", "e": "", "n": 5, "u": "d\u00e9j\u00e0"})");
  ASSERT_TRUE(root.IsValid());
  EXPECT_EQ(root.GetMember("s").AsStdString(), "ab");
  EXPECT_STREQ(root.GetMember("s").AsString().c_str(), "ab");
  EXPECT_EQ(root.GetMember("u").AsStdString(), "d\xC3\xA9j\xC3\xA0");
  EXPECT_EQ(root.GetMember("e").AsStdString(), "");
  EXPECT_EQ(root.GetMember("n").AsStdString(), "");
  EXPECT_TRUE(root.GetMember("n").AsString().empty());
  // Null here tells a non-string apart from an empty string, which AsStdString cannot do.
  EXPECT_EQ(root.GetMember("n").AsSharedString(), nullptr);
  std::shared_ptr<mivo::strutf8> shared = root.GetMember("u").AsSharedString();
  ASSERT_NE(shared, nullptr);
  EXPECT_STREQ(shared->c_str(), "d\xC3\xA9j\xC3\xA0");
}

TEST(MivoJson, GetAtBoundsAndSize) {
  JsonNode array("[10, 20, 30, 40, 50]");
  ASSERT_TRUE(array.IsValid());
  EXPECT_EQ(array.Size(), 5u);
  EXPECT_EQ(array.GetAt(0).AsInt(), 10);
  EXPECT_EQ(array.GetAt(4).AsInt(), 50);
  EXPECT_FALSE(array.GetAt(5).IsValid());
  // The largest unsigned index, which is also what -1 converts to, must fail the bound test and
  // not wrap round.
  EXPECT_FALSE(array.GetAt(0xFFFFFFFFu).IsValid());

  JsonNode object(R"({"a": 1})");
  EXPECT_EQ(object.Size(), 0u);
  EXPECT_FALSE(object.GetAt(0).IsValid());
  EXPECT_EQ(JsonNode().Size(), 0u);
  EXPECT_FALSE(JsonNode().GetAt(0).IsValid());
}

TEST(MivoJson, ChildOutlivesItsParent) {
  auto parent = std::make_unique<JsonNode>(
      R"({"child": {"name": "kept", "list": [1, 2]}})");
  JsonNode child = parent->GetMember("child");
  parent.reset();
  ASSERT_TRUE(child.IsValid());
  EXPECT_EQ(child.GetMember("name").AsStdString(), "kept");
  EXPECT_EQ(child.ToString(), R"({"name":"kept","list":[1,2]})");

  JsonNode root(R"({"x": "first"})");
  JsonNode x = root.GetMember("x");
  // The second parse replaces the root's document; `x` was copied from the first and keeps its
  // text.
  ASSERT_TRUE(root.Parse(R"({"x": "second"})"));
  EXPECT_EQ(x.AsStdString(), "first");
  EXPECT_EQ(root.GetMember("x").AsStdString(), "second");
}

TEST(MivoJson, InvalidInputLeavesTheNodeInvalid) {
  // Among these, "[1,]" has a trailing comma, "{} {}" has a second root value and "01" has a
  // leading zero.
  for (const char* text : {"", "{", "{\"a\":}", "[1,]", "{} {}", "nul", "01"}) {
    JsonNode node;
    EXPECT_FALSE(node.Parse(text)) << text;
    EXPECT_FALSE(node.IsValid()) << text;
    EXPECT_FALSE(JsonNode(text).IsValid()) << text;
  }
  JsonNode node(R"({"a": 1})");
  ASSERT_TRUE(node.IsValid());
  // A failed parse does not bring back the earlier value: the node was cleared before the text was
  // read.
  EXPECT_FALSE(node.Parse("{broken"));
  EXPECT_FALSE(node.IsValid());
  EXPECT_EQ(node.AsInt(), 0);
  EXPECT_EQ(node.ToString(), "");

  EXPECT_FALSE(JsonNode(nullptr).IsValid());
  EXPECT_FALSE(node.Parse(nullptr));
}

// A whole UTF-8 byte-order mark before the text is passed over; a part of
// one is not JSON, with or without a bound on the values.
TEST(MivoJson, OnlyAWholeByteOrderMarkIsPassedOver) {
  // A mark with nothing after it fails for want of a value, and a second mark fails because only
  // one is skipped. The limit of 8 used below leaves ample room for {}, which counts as one value.
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"\xEF\xBB\xBF{}", true},   {"\xEF\xBB{}", false},
               {"\xEF{}", false},             {"\xBB\xBF{}", false},
               {"\xEF\xBB\xBF", false},     {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},
               {"{}\xEF\xBB\xBF", false}};
  for (const auto& c : cases) {
    EXPECT_EQ(JsonNode(c.text).IsValid(), c.valid) << c.text;
    JsonNode bounded;
    EXPECT_EQ(bounded.Parse(c.text, 8), c.valid) << c.text;
  }
}

TEST(MivoJson, BoundedParsesCountValuesNotMemberNames) {
  // The object with members a, b and c counts 6: itself, "x", null, the array, true and 1.5. Its
  // three names add nothing, so 6 passes and 5 fails.
  struct Case {
    const char* text;
    size_t max_values;
    bool parsed;
  };
  const Case cases[] = {
      {"1", 1, true},
      {"1", 0, false},
      {"[]", 1, true},
      {"[1,2]", 3, true},
      {"[1,2]", 2, false},
      {R"({"a":1})", 2, true},
      {R"({"a":1})", 1, false},
      {R"({"a":"x","b":null,"c":[true,1.5]})", 6, true},
      {R"({"a":"x","b":null,"c":[true,1.5]})", 5, false},
      {"[[[]]]", 3, true},
      {"[[[]]]", 2, false},
      {"[1,]", 10, false},
  };
  for (const Case& c : cases) {
    // Starts out valid, so a refused text must be seen to clear the old [0] as well.
    JsonNode node("[0]");
    EXPECT_EQ(node.Parse(c.text, c.max_values), c.parsed)
        << c.text << " " << c.max_values;
    EXPECT_EQ(node.IsValid(), c.parsed) << c.text << " " << c.max_values;
    EXPECT_EQ(node.ToString(), c.parsed ? JsonNode(c.text).ToString() : "")
        << c.text << " " << c.max_values;
  }
}

TEST(MivoJson, RepliesOfMoreValuesThanTheBoundAreRefused) {
  // Tiny values, as a hostile service would send them to make the tree far
  // larger than the text.
  std::string text = "[";
  // Adds 999998 zeros; the last one below makes 999999 elements, and the array itself brings the
  // count to exactly 1000000.
  for (size_t i = 0; i + 2 < kMaxReplyValues; ++i) text += "0,";
  text += "0]";
  JsonNode node;
  ASSERT_TRUE(node.ParseReply(text.c_str()));
  EXPECT_EQ(node.Size(), kMaxReplyValues - 1);
  // One more element takes the count to 1000001, the smallest text that must be refused.
  text.insert(1, "0,");
  EXPECT_FALSE(node.ParseReply(text.c_str()));
  EXPECT_FALSE(node.IsValid());
  // The same text passes without a limit, which shows that its size alone caused the refusal.
  EXPECT_TRUE(node.Parse(text.c_str()));
}

TEST(MivoJson, ToStringIsCompact) {
  JsonNode node(
      "{ \"a\" : [1, -2, 2.5, 3000000000, \"x\\ny\", true, false, null],\n"
      "  \"b\" : {} }");
  // The spaces and line break between tokens vanish, while the newline inside the string is
  // written back as an escape.
  EXPECT_EQ(node.ToString(),
            R"({"a":[1,-2,2.5,3000000000,"x\ny",true,false,null],"b":{}})");
  EXPECT_EQ(JsonNode().ToString(), "");
}

TEST(MivoJson, RemoveMemberMovesTheLastIntoItsPlace) {
  JsonNode node(R"({"a": 1, "b": 2, "c": 3})");
  node.RemoveMember("a");
  // Removing "a" moves "c" into the first position, so member order is not kept.
  EXPECT_EQ(node.ToString(), R"({"c":3,"b":2})");
  node.RemoveMember("missing");
  EXPECT_EQ(node.ToString(), R"({"c":3,"b":2})");
  // RemoveMember on an array does nothing.
  JsonNode array("[1]");
  array.RemoveMember("a");
  EXPECT_EQ(array.ToString(), "[1]");
}

TEST(MivoJson, ResetAndCopyFrom) {
  JsonNode node(R"({"a": [true]})");
  node.Reset();
  EXPECT_FALSE(node.IsValid());
  EXPECT_FALSE(node.HasMember("a"));
  rapidjson::Document source;
  source.Parse(R"({"k": "v"})");
  EXPECT_TRUE(node.CopyFrom(source));
  // Clearing the source must not affect the node, as CopyFrom gave it a document of its own.
  source.SetNull();
  EXPECT_EQ(node.ToString(), R"({"k":"v"})");
}

TEST(MivoJson, VeryDeepNestingNeitherParsesNorCopiesRecursively) {
  const size_t kDepth = 100000;
  std::string text(kDepth, '[');
  text.append(kDepth, ']');
  JsonNode node(text.c_str());
  ASSERT_TRUE(node.IsValid());
  // However deep the nesting, the outermost array has a single element, the next array.
  EXPECT_EQ(node.Size(), 1u);
  JsonNode inner = node.GetAt(0);
  ASSERT_TRUE(inner.IsValid());
  // GetAt(0) peels off one pair of brackets, hence two characters fewer.
  EXPECT_EQ(inner.ToString().size(), text.size() - 2);
  EXPECT_EQ(node.ToString(), text);

  std::string objects;
  for (size_t i = 0; i < kDepth; ++i) objects += "{\"a\":";
  objects += "1";
  objects.append(kDepth, '}');
  JsonNode deep_object(objects.c_str());
  ASSERT_TRUE(deep_object.IsValid());
  // Repeats the deep copy for objects, which take the walker's other branch: the copied member
  // still nests 99999 objects.
  EXPECT_TRUE(deep_object.GetMember("a").HasMember("a"));

  // Unbalanced deep input fails cleanly.
  std::string open_only(kDepth, '[');
  EXPECT_FALSE(JsonNode(open_only.c_str()).IsValid());
}

}  // namespace
}  // namespace UTILS
}  // namespace MIVO
