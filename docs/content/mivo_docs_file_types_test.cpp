/*
 * Checks the type, name and expiry helpers with tables of inputs and exact boundary times. Nearly
 * all of it is independent of the clock; just the last two checks read the current time.
 */
#include "docs/content/mivo_docs_file_types.h"

#include <gtest/gtest.h>

#include <string>

namespace MIVO {
namespace {

TEST(DocsFileTypesTest, TypeComesFromTheLastExtensionInAnyCase) {
  // "archive.tar.gz" shows that the last extension alone counts, and "." that a bare dot is no
  // known type.
  const struct {
    const char* name;
    int32_t type;
  } cases[] = {
      {"report.PDF", 8},     {"archive.tar.gz", 0}, {"README", 0},
      {"notes.Md", 32},      {"deck.pptx", 1},      {"letter.doc", 2},
      {"sheet.XLSX", 4},     {"photo.heic", 16},    {"dir.v2/main.cpp", 32},
      {"dir.pdf/noext", 0},  {"", 0},               {".", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.type, GetFileTypeByExtension(c.name)) << c.name;
  }
}

TEST(DocsFileTypesTest, FileNameFollowsTheLastSeparator) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\docs\\a.pdf", "a.pdf"}, {"/tmp/docs/a.pdf", "a.pdf"},
      {"C:\\docs\\sub/a.pdf", "sub/a.pdf"}, {"a.pdf", ""},
      {"/tmp/", ""}, {"", ""},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.name, GetFileNameFromPath(c.path)) << c.path;
  }
  const char* path = "/x/y.pdf";
  // Compares addresses, not text: the result must point into the argument.
  EXPECT_EQ(path + 3, GetFileNameFromPath(path));
  EXPECT_STREQ("", GetFileNameFromPath(nullptr));
}

TEST(DocsFileTypesTest, SignedUrlExpiresOnceItsStampIsMoreThan100sOld) {
  const std::string url =
      "https://files.example/p1.pdf?auth_key=1600000000-0-0-abc";
  EXPECT_FALSE(IsUrlAuthExpiredAt(url, 1600000000));
  EXPECT_FALSE(IsUrlAuthExpiredAt(url, 1600000100));
  EXPECT_TRUE(IsUrlAuthExpiredAt(url, 1600000101));
  // The same instant written in hex; read as decimal, the stamp would stop at the "x" and count as
  // 0.
  EXPECT_FALSE(IsUrlAuthExpiredAt(
      "https://f/p?auth_key=0x5F5E1000-x", 0x5F5E1000 + 100));
  EXPECT_TRUE(IsUrlAuthExpiredAt(
      "https://f/p?auth_key=0x5F5E1000-x", 0x5F5E1000 + 101));
  // No key, no dash after the stamp, and an empty stamp. The late time makes sure that a stamp
  // wrongly read from them would count as expired.
  for (const char* never : {"https://f/p.pdf", "https://f/p?auth_key=1600",
                            "https://f/p?auth_key=-1-2"}) {
    EXPECT_FALSE(IsUrlAuthExpiredAt(never, 4000000000u)) << never;
  }
  // An hour ahead leaves ample room for the time the test takes.
  const std::string ahead = "https://f/p?auth_key=" +
                            std::to_string(time(nullptr) + 3600) + "-0-0-x";
  EXPECT_FALSE(IsUrlAuthExpired(ahead));
  EXPECT_TRUE(IsUrlAuthExpired(url));
}

}  // namespace
}  // namespace MIVO
