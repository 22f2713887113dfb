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
    // Cut on every side, and by columns that leave some rows nothing.
    for (const PointF offset : {PointF(0, 0), PointF(-60, 30), PointF(90, -40),
                                PointF(-140, -45), PointF(-23, 61)}) {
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

// A raster made within a box holds the rows of the whole raster that the
// box reaches, with the very same pixels, for every kind of item the
// helpers draw, opaque and translucent, for boxes that cut it at the top,
// the bottom, both, down to one row, and at the sides too (which keep
// every column); Covers says which regions it holds.
TEST(MivoItemRaster, APartMadeWithinABoxHasTheWholeRastersPixels) {
  Started started;
  std::mt19937 random(11);
  const struct {
    int type;
    float width;
    std::vector<PointF> points;
  } items[] = {
      {MIVO_GRAPHIC_PATH, 6.0f,
       {{10.3f, 20.7f}, {60, 90.2f}, {140.5f, 30}, {200, 160.9f}, {90, 200}}},
      {MIVO_GRAPHIC_PATH, 1.5f, {{0.5f, 0.5f}, {230, 170}, {10, 180}}},
      {MIVO_GRAPHIC_LINE, 4.5f, {{12.25f, 7.5f}, {211.75f, 150.5f}}},
      {MIVO_GRAPHIC_RECT, 3.0f, {{20.5f, 30}, {180, 140.25f}}},
      {MIVO_GRAPHIC_ELLIPSE, 7.5f, {{15, 25.5f}, {205.5f, 170}}},
  };
  for (const auto& item : items) {
    for (uint32_t colour : {0xff3060c0u, 0x80e02040u}) {
      SCOPED_TRACE(testing::Message()
                   << "type " << item.type << " colour " << std::hex
                   << colour);
      auto shape =
          MivoGraphicItemBase::CreateItem(item.type, item.width, colour);
      shape->SetFinished(true);
      shape->SetPoints(Poco::Any(item.points));
      shape->SetState(MIVO_ITEM_IDLE);
      std::unique_ptr<MivoItemRaster> whole =
          MivoItemRaster::Render(*shape, SIZE_MAX);
      ASSERT_NE(nullptr, whole);
      EXPECT_TRUE(whole->whole());
      const MivoBox w{whole->left(), whole->top(), whole->right(),
                      whole->bottom()};
      const int64_t mid_x = (w.left + w.right) / 2;
      const int64_t mid_y = (w.top + w.bottom) / 2;
      std::vector<MivoBox> boxes = {
          {w.left - 50, mid_y, w.right + 50, w.bottom + 50},  // bottom half
          {w.left - 9, w.top - 9, mid_x, mid_y},              // top left
          {w.left + 3, mid_y, w.right - 3, w.bottom - 1},     // inside
          {mid_x, mid_y, mid_x + 1, mid_y + 1},               // one pixel
      };
      std::uniform_int_distribution<int64_t> x(w.left, w.right - 1);
      std::uniform_int_distribution<int64_t> y(w.top, w.bottom - 1);
      for (int i = 0; i < 12; ++i) {
        const int64_t l = x(random), t = y(random);
        boxes.push_back(MivoBox{l, t, l + 1 + random() % 90,
                                t + 1 + random() % 90});
      }
      for (const MivoBox& box : boxes) {
        std::unique_ptr<MivoItemRaster> part =
            MivoItemRaster::Render(*shape, SIZE_MAX, &box);
        ASSERT_NE(nullptr, part);
        const int64_t top = std::max(box.top, w.top);
        const int64_t bottom = std::min(box.bottom, w.bottom);
        EXPECT_EQ(w.left, part->left());
        EXPECT_EQ(w.right, part->right());
        EXPECT_EQ(top, part->top());
        EXPECT_EQ(bottom, part->bottom());
        EXPECT_EQ(top == w.top && bottom == w.bottom, part->whole());
        EXPECT_TRUE(part->Covers(box));
        EXPECT_TRUE(whole->Covers(box));
        if (!part->whole()) EXPECT_FALSE(part->Covers(w));
        // Both painted over the same background at the same offset: the
        // rows the part holds agree exactly.
        const int side_x = static_cast<int>(w.right - w.left);
        const int side_y = static_cast<int>(w.bottom - w.top);
        std::vector<uint32_t> from_whole(side_x * side_y, 0xff808080u);
        std::vector<uint32_t> from_part = from_whole;
        const int dx = static_cast<int>(-w.left);
        const int dy = static_cast<int>(-w.top);
        whole->BlendInto(from_whole.data(), side_x, side_x, side_y, dx, dy);
        part->BlendInto(from_part.data(), side_x, side_x, side_y, dx, dy);
        for (int64_t py = top; py < bottom; ++py) {
          for (int64_t px = w.left; px < w.right; ++px) {
            const size_t i = static_cast<size_t>((py - w.top) * side_x +
                                                 (px - w.left));
            ASSERT_EQ(from_whole[i], from_part[i])
                << "at " << px << "," << py << " in box " << box.left << ","
                << box.top << "," << box.right << "," << box.bottom;
          }
        }
      }
      // A box that misses the item gives the whole raster.
      const MivoBox away{w.right + 10, w.top + 5, w.right + 20, w.top + 9};
      std::unique_ptr<MivoItemRaster> missed =
          MivoItemRaster::Render(*shape, SIZE_MAX, &away);
      ASSERT_NE(nullptr, missed);
      EXPECT_TRUE(missed->whole());
    }
  }
}

}  // namespace
