#include "kernel/mivo_connection_util.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "testing/mivolog_capture.h"
#include "xplatform/common/mivotime.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using mivo_testing::LogCapture;
using mivo_testing::LogLine;

// The "util" lines on channel 1 while `fn` runs.
template <typename Fn>
std::vector<std::string> UtilLogOf(Fn fn) {
  LogCapture capture;
  fn();
  std::vector<std::string> out;
  for (const LogLine& line : capture.lines_of(1)) {
    if (line.module == "util") out.push_back(line.message());
  }
  return out;
}

struct UrlCase {
  const char* url;
  const char* host;
  const char* port;
  // Log line of GetBaseUrl; GetUrlPort logs the same with its own name.
  const char* log_after_name;  // null: no line
};

const UrlCase kUrlCases[] = {
    {"https://host:8443/x/y", "host", "8443", nullptr},
    {"http://host/p", "host", "", nullptr},
    {"http://host", "host", "", nullptr},
    {"http://host:8080", "host", "8080", nullptr},
    {"http://host:/p", "host", "", nullptr},
    {"http://10.1.2.3:81/p", "10.1.2.3", "81", nullptr},
    // Query and fragment end the authority like a path does.
    {"http://host?next=http://other:9/", "host", "", nullptr},
    {"http://host:82#a:b", "host", "82", nullptr},
    // IPv6 literals keep their colons.
    {"https://[::1]:8443/x", "::1", "8443", nullptr},
    {"https://[2001:db8::7]/x", "2001:db8::7", "", nullptr},
    {"http://[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", "80", nullptr},
    // User-info is not part of the host.
    {"http://user:secret@host:83/p", "host", "83", nullptr},
    {"http://user@host/p", "host", "", nullptr},
    {"https://a@b:c@[::1]:84/p", "::1", "84", nullptr},
    // No host: empty without a log line.
    {"http:///path", "", "", nullptr},
    {"http://user@/path", "", "", nullptr},
    {"http://[]:80/", "", "", nullptr},
    // Failures with a log line.
    {"", "", "", ", no url"},
    {"host/x", "", "", ", invalid url: host/x"},
    {"http://[::1/x", "", "", ", invalid url: http://[::1/x"},
    {"http://[::1]8080/x", "", "", ", invalid url: http://[::1]8080/x"},
    // Query strings may carry credentials: never logged.
    {"host/x?sig=secret", "", "", ", invalid url: host/x"},
    {"http://[::1/x?token=abc&b=c", "", "", ", invalid url: http://[::1/x"},
};

TEST(ConnectionUtilTest, SplitsHostAndPortOfUrls) {
  for (const UrlCase& c : kUrlCases) {
    SCOPED_TRACE(c.url);
    std::vector<std::string> want_base_log;
    std::vector<std::string> want_port_log;
    if (c.log_after_name) {
      want_base_log.push_back(std::string("GetBaseUrl") + c.log_after_name);
      want_port_log.push_back(std::string("GetUrlPort") + c.log_after_name);
    }

    std::string host;
    EXPECT_EQ(want_base_log, UtilLogOf([&] { host = GetBaseUrl(c.url); }));
    EXPECT_EQ(c.host, host);

    std::string port;
    EXPECT_EQ(want_port_log, UtilLogOf([&] { port = GetUrlPort(c.url); }));
    EXPECT_EQ(c.port, port);

    mivo::strutf8 text_host = GetBaseUrl(mivo::strutf8(c.url));
    EXPECT_STREQ(c.host, text_host.c_str());
  }
}

TEST(StripQueryStringsTest, RemovesQueriesUpToTheirEnd) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"https://h/p?sig=abc", "https://h/p"},
      {"Issue another request to this URL: 'http://h/a?t=1'", "Issue another request to this URL: 'http://h/a'"},
      {"GET /x?a=1 HTTP/1.1", "GET /x HTTP/1.1"},
      {"no query", "no query"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(c.out, StripQueryStrings(c.in));
}

TEST(ConnectionUtilTest, NamesEnvironments) {
  const struct {
    int env;
    const char* name;
  } cases[] = {{0, "test"}, {1, "online"}, {2, "alpha"}, {3, ""}, {-1, ""}};
  for (const auto& c : cases) EXPECT_EQ(c.name, GetEnvName(c.env)) << c.env;
}

TEST(ConnectionUtilTest, FirstSequenceNumberOfAProcessIsOne) {
  // A fresh process: this binary is run again with only this test.
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_EXIT(
      {
        const u32 first = GenerateSeq();
        const u32 second = GenerateSeq();
        std::fprintf(stderr, "first=%u second=%u\n", first, second);
        std::exit(first == 1 && second == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "first=1 second=2");
}

TEST(ConnectionUtilTest, SequenceSkipsZeroWhenTheCounterWraps) {
  SetSeqForTesting(0xFFFFFFFEu);
  EXPECT_EQ(0xFFFFFFFFu, GenerateSeq());
  EXPECT_EQ(1u, GenerateSeq());
  EXPECT_EQ(2u, GenerateSeq());

  SetSeqForTesting(0xFFFFFFFFu);
  EXPECT_EQ(1u, GenerateSeq());
}

TEST(ConnectionUtilTest, ConcurrentCallersNeverShareAValueAcrossTheWrap) {
  const int kThreads = 8;
  const int kPerThread = 2000;
  // The wrap falls in the middle of the draws.
  SetSeqForTesting(0xFFFFFFFFu - kThreads * kPerThread / 2);

  std::vector<std::vector<u32>> drawn(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&drawn, t] {
      for (int i = 0; i < kPerThread; ++i) drawn[t].push_back(GenerateSeq());
    });
  }
  for (std::thread& thread : threads) thread.join();

  std::vector<u32> all;
  for (const std::vector<u32>& values : drawn) {
    all.insert(all.end(), values.begin(), values.end());
  }
  std::sort(all.begin(), all.end());
  EXPECT_EQ(all.end(), std::adjacent_find(all.begin(), all.end()));
  EXPECT_EQ(1u, all.front());  // the wrap was crossed, 0 was skipped
}

TEST(ConnectionUtilTest, RequestIdIsWallClockMicrosAndNextSequence) {
  SetSeqForTesting(41);
  const int64 before = mivo_now_us();
  const std::string id = GenerateRequestId();
  const int64 after = mivo_now_us();

  const size_t dash = id.find('-');
  ASSERT_NE(std::string::npos, dash) << id;
  const std::string micros = id.substr(0, dash);
  ASSERT_FALSE(micros.empty());
  EXPECT_NE('0', micros[0]);
  EXPECT_EQ(std::string::npos, micros.find_first_not_of("0123456789")) << id;
  const int64 stamp = std::stoll(micros);
  EXPECT_LE(before, stamp);
  EXPECT_GE(after, stamp);
  EXPECT_EQ("42", id.substr(dash + 1));
}

TEST(ConnectionUtilTest, AnsiPathIsTheUtf8TextUpToItsEnd) {
  std::string out = "untouched";
  EXPECT_FALSE(ConvertUtf8ToAnsi("", out));
  EXPECT_EQ("untouched", out);

  const std::string path = "/tmp/d\xC3\xA9j\xC3\xA0/\xE6\x96\x87\xE4\xBB\xB6.txt";
  EXPECT_TRUE(ConvertUtf8ToAnsi(path, out));
  EXPECT_EQ(path, out);

  EXPECT_TRUE(ConvertUtf8ToAnsi(std::string("ab\0cd", 5), out));
  EXPECT_EQ("ab", out);
}

TEST(SameAddressTextTest, ComparesAddressesNotSpellings) {
  const struct {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"::1", "0:0::1", true},
      {"2001:DB8::5", "2001:db8::5", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"127.0.0.1", "::ffff:127.0.0.1", false},
      {"::1", "127.0.0.1", false},
      {"", "", false},
      {"docs.test", "docs.test", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(c.same, SameAddressText(c.a, c.b));
    EXPECT_EQ(c.same, SameAddressText(c.b, c.a));
  }
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
