#include "xplatform/browser/mivo_browser_png.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <atomic>
#include <string>
#include <vector>

#include "utils/mivoencode.h"

// The sanitizers' allocation hooks, where a sanitizer runtime is linked.
extern "C" int __sanitizer_install_malloc_and_free_hooks(
    void (*malloc_hook)(const volatile void*, size_t),
    void (*free_hook)(const volatile void*)) __attribute__((weak));

namespace MIVO {
namespace BROWSER {
namespace {

std::atomic<bool> g_watching{false};
std::atomic<size_t> g_largest{0};

void OnMalloc(const volatile void*, size_t size) {
  if (!g_watching.load(std::memory_order_relaxed)) return;
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
  }
}

void OnFree(const volatile void*) {}

// Installs the hooks once (they cannot be removed); false without them.
bool WatchAllocations() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks != nullptr &&
      __sanitizer_install_malloc_and_free_hooks(OnMalloc, OnFree) != 0;
  return installed;
}

void AppendChunk(std::string* png, const char* kind, const std::string& data) {
  auto be32 = [png](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      png->push_back(static_cast<char>(v >> shift));
    }
  };
  be32(static_cast<uint32_t>(data.size()));
  const std::string body = std::string(kind, 4) + data;
  png->append(body);
  be32(static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A PNG whose header states `width` x `height` (RGBA, 8 bits); with
// `pixels` its rows (all zero) follow, else the image stops after the first
// few rows' bytes, where a decoder has read the header and begins the rows.
std::string Png(uint32_t width, uint32_t height, bool pixels) {
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string header;
  for (uint32_t v : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) {
      header.push_back(static_cast<char>(v >> shift));
    }
  }
  header += std::string("\x08\x06\x00\x00\x00", 5);
  AppendChunk(&png, "IHDR", header);
  {
    const std::string rows(
        pixels ? static_cast<size_t>(height) * (1 + width * 4) : 4096, '\0');
    std::vector<Bytef> packed(compressBound(rows.size()));
    uLongf packed_size = packed.size();
    compress(packed.data(), &packed_size,
             reinterpret_cast<const Bytef*>(rows.data()), rows.size());
    AppendChunk(&png, "IDAT",
                std::string(reinterpret_cast<char*>(packed.data()),
                            packed_size));
    if (pixels) AppendChunk(&png, "IEND", "");
  }
  return png;
}

std::string Base64(const std::string& bytes) {
  const int32_t length = static_cast<int32_t>(bytes.size());
  std::string text(UTILS::Base64EncodedLength(length) + 1, '\0');
  text.resize(UTILS::Base64Encode(&text[0], bytes.data(), length));
  return text;
}

// An image larger than allowed is refused by its header: nothing of its
// size is allocated (the decoder would allocate the whole image first).
TEST(BrowserPng, ImagesOverTheLimitAreRefusedBeforeTheirPixelsAreAllocated) {
  struct Case {
    uint32_t width, height;
    bool pixels;
    size_t max_pixels;
    bool ok;
  } cases[] = {
      {4, 3, true, 12, true},
      {40, 30, true, 1200, true},
      {40, 30, true, 1199, false},
      {20000, 20000, false, 400 * 300, false},
      {30000, 2, false, 400 * 300, false},
      {0, 5, false, 400 * 300, false},
      {0x80000000u, 0x80000000u, false, 400 * 300, false},
  };
  const bool watching = WatchAllocations();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    const std::string text = Base64(Png(c.width, c.height, c.pixels));
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    g_largest = 0;
    g_watching = true;
    const bool ok =
        DecodeBase64Png(text, c.max_pixels, &pixels, &width, &height);
    g_watching = false;
    EXPECT_EQ(c.ok, ok);
    if (ok) {
      EXPECT_EQ(static_cast<int>(c.width), width);
      EXPECT_EQ(static_cast<int>(c.height), height);
      EXPECT_EQ(static_cast<size_t>(width) * height, pixels.size());
    } else if (watching) {
      // Far below the stated image, a little above the text and its bytes.
      EXPECT_LT(g_largest.load(), (1u << 20) + text.size() * 2);
    }
  }
  if (!watching) GTEST_SKIP() << "no allocation hooks in this build";
}

TEST(BrowserPng, TextThatIsNoPngIsRefused) {
  const std::string good = Png(2, 2, true);
  const std::string cases[] = {
      "", "not base64 at all", Base64("\x89PNG"), Base64(good.substr(0, 30)),
      Base64(good.substr(0, good.size() - 20)), Base64(std::string(4096, 'x')),
  };
  for (const std::string& text : cases) {
    std::vector<uint32_t> pixels;
    int width = 0;
    int height = 0;
    EXPECT_FALSE(DecodeBase64Png(text, 1 << 20, &pixels, &width, &height))
        << text.size();
  }
}

}  // namespace
}  // namespace BROWSER
}  // namespace MIVO
