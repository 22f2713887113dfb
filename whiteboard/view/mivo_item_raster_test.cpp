#include "whiteboard/view/mivo_item_raster.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "whiteboard/view/mivo_graphic_item.h"
#include "xplatform/mivowin/gdiplus_testing.h"

namespace {

using Gdiplus::PointF;
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;

// Blending a raster in memory gives the very pixels the window layer's
// AlphaBlend gives, over backgrounds of every alpha, for translucent and
// opaque strokes, at offsets that clip it on every side.
TEST(MivoItemRaster, BlendIntoEqualsPaint) {
  Started started;
  std::mt19937 random(52);
  for (uint32_t colour : {0xff3060c0u, 0x80e02040u, 0x1020a0f0u}) {
    auto pen = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, 9, colour);
    for (int i = 0; i < 12; ++i) {
      pen->AddPoint(Poco::Any(PointF(10.0f + 13 * i, 20.0f + (i % 4) * 17)));
    }
    pen->SetState(MIVO_ITEM_IDLE);
    std::unique_ptr<MivoItemRaster> raster =
        MivoItemRaster::Render(*pen, SIZE_MAX);
    ASSERT_NE(nullptr, raster);
    for (const PointF offset : {PointF(0, 0), PointF(-60, 30), PointF(90, -40)}) {
      Canvas painted(120, 90);
      std::vector<uint32_t> blended(120 * 90);
      uint32_t* pixels = const_cast<uint32_t*>(painted.pixels());
      for (size_t i = 0; i < blended.size(); ++i) {
        // Premultiplied: no channel above the alpha.
        const uint32_t a = random() & 0xff;
        uint32_t p = a << 24;
        for (int shift = 0; shift < 24; shift += 8) {
          p |= (a == 0 ? 0 : (random() % (a + 1))) << shift;
        }
        pixels[i] = blended[i] = p;
      }
      const int dx = static_cast<int>(offset.X);
      const int dy = static_cast<int>(offset.Y);
      raster->Paint(painted.dc(), dx, dy, 120, 90);
      raster->BlendInto(blended.data(), 120, 120, 90, dx, dy);
      for (size_t i = 0; i < blended.size(); ++i) {
        ASSERT_EQ(painted.pixels()[i], blended[i]) << "pixel " << i;
      }
    }
  }
}

// A pen's curve may swing past its points (a sharp turn, a hairpin): the
// raster still holds all of it, so painting the raster gives what drawing
// the item gives, within a unit of rounding per channel.
TEST(MivoItemRaster, HoldsTheWholeCurveOfAPenThatSwingsPastItsPoints) {
  Started started;
  const struct {
    const char* name;
    float width;
    std::vector<PointF> points;
  } cases[] = {
      {"corner", 2, {{40, 40}, {340, 40}, {340, 340}}},
      {"hairpin", 2, {{40, 40}, {640, 40}, {640, 80}, {40, 80}}},
      {"zigzag", 3, {{40, 200}, {140, 40}, {240, 360}, {340, 40}, {440, 200}}},
      {"wide corner", 9, {{60, 60}, {500, 60}, {500, 400}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto pen = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, c.width,
                                               0xff204080u);
    for (const PointF& p : c.points) pen->AddPoint(Poco::Any(p));
    pen->SetState(MIVO_ITEM_IDLE);
    constexpr int kSide = 720;
    Canvas drawn(kSide, kSide), painted(kSide, kSide);
    pen->Draw(drawn.graphics(), 0, 0);
    std::unique_ptr<MivoItemRaster> raster =
        MivoItemRaster::Render(*pen, SIZE_MAX);
    ASSERT_NE(nullptr, raster);
    raster->Paint(painted.dc(), 0, 0, kSide, kSide);
    int differing = 0;
    for (int y = 0; y < kSide; ++y) {
      for (int x = 0; x < kSide; ++x) {
        const uint32_t a = drawn.at(x, y), b = painted.at(x, y);
        for (int shift = 0; shift < 32; shift += 8) {
          const int d = static_cast<int>((a >> shift) & 0xff) -
                        static_cast<int>((b >> shift) & 0xff);
          if (d > 1 || d < -1) {
            ++differing;
            break;
          }
        }
      }
    }
    EXPECT_EQ(0, differing);
  }
}

// A long run (enough pixels to be shared out) blended in bands side by
// side gives the pixels that blending each raster in turn gives, for
// region heights that split into bands evenly, unevenly or not at all, and
// offsets that clip the run.
TEST(MivoItemRaster, BlendAllIntoGivesTheBlendOneByOne) {
  Started started;
  std::mt19937 random(7);
  std::uniform_real_distribution<float> coordinate(-40, 300);
  std::vector<std::unique_ptr<MivoItemRaster>> rasters;
  std::vector<const MivoItemRaster*> run;
  const uint32_t colours[] = {0xff3060c0u, 0x80e02040u, 0x1020a0f0u};
  for (int s = 0; s < 300; ++s) {
    auto pen = MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_PATH, 3 + s % 7,
                                               colours[s % 3]);
    for (int i = 0; i < 8; ++i) {
      pen->AddPoint(Poco::Any(PointF(coordinate(random), coordinate(random))));
    }
    pen->SetState(MIVO_ITEM_IDLE);
    rasters.push_back(MivoItemRaster::Render(*pen, SIZE_MAX));
    ASSERT_NE(nullptr, rasters.back());
    run.push_back(rasters.back().get());
  }
  constexpr int kWidth = 256;
  for (int height : {256, 100, 33, 15}) {
    for (const PointF offset : {PointF(0, 0), PointF(-30, 45)}) {
      std::vector<uint32_t> one_by_one(kWidth * height, 0xff204060u);
      std::vector<uint32_t> banded = one_by_one;
      const int dx = static_cast<int>(offset.X);
      const int dy = static_cast<int>(offset.Y);
      for (const MivoItemRaster* raster : run) {
        raster->BlendInto(one_by_one.data(), kWidth, kWidth, height, dx, dy);
      }
      MivoItemRaster::BlendAllInto(run, banded.data(), kWidth, kWidth, height,
                                   dx, dy);
      for (size_t i = 0; i < banded.size(); ++i) {
        ASSERT_EQ(one_by_one[i], banded[i])
            << "height " << height << " offset " << dx << "," << dy
            << " pixel " << i;
      }
    }
  }
}

}  // namespace
