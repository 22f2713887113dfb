/*
 * Exercises font family look-up, font creation, and the measuring and drawing of strings through
 * the flat Gdip calls. A shared fixture holds the started layer and one font family, from which
 * tests make fonts of a given pixel size; most tests then measure on a small canvas and compare
 * boxes with each other or with loose bounds, since exact glyph sizes depend on the fonts. The
 * drawing test reads pixels back and holds them against the measured box, and the last test
 * repeats the work on several threads.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/gdiplus_testing.h"

// fontconfig keeps parts of its parsed configuration and font caches for
// the life of the process; the leak checker is told to expect them.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}

namespace {

using namespace Gdiplus;  // NOLINT: the layer's names read as the platform's
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;

class GdiplusText : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed fatal assertion here makes the test body be skipped, so the tests may use family_
    // without checking it.
    ASSERT_EQ(Ok, started_.status());
    ASSERT_EQ(Ok, GdipCreateFontFamilyFromName(u"Microsoft YaHei", nullptr,
                                               &family_));
  }
  void TearDown() override {
    // TearDown also runs after a failed SetUp, when family_ may still be null.
    if (family_ != nullptr) GdipDeleteFontFamily(family_);
  }

  // The caller owns the font and releases it with GdipDeleteFont. A failure is recorded without
  // stopping the test, and null is returned.
  GpFont* Font(REAL size, INT style = FontStyleRegular) {
    GpFont* font = nullptr;
    EXPECT_EQ(Ok, GdipCreateFont(family_, size, style, UnitPixel, &font));
    return font;
  }

  RectF Measure(Canvas& canvas, const std::u16string& text, GpFont* font,
                INT* lines = nullptr) {
    // Starts at values no good measurement gives, so a call that leaves the box unwritten cannot
    // pass for a result.
    RectF box(-1, -1, -1, -1);
    // Zero width and height set no limit, so text neither wraps nor is cut; the origin is non-zero
    // so that tests can see it carried into the box.
    const RectF layout(10, 20, 0, 0);
    EXPECT_EQ(Ok, GdipMeasureString(canvas.native(), text.c_str(), -1, font,
                                    &layout, nullptr, &box, nullptr, lines));
    return box;
  }

  Started started_;
  GpFontFamily* family_ = nullptr;
};

TEST_F(GdiplusText, FamiliesResolveOnlyToInstalledFonts) {
  GpFontFamily* family = nullptr;
  EXPECT_EQ(Ok, GdipCreateFontFamilyFromName(u"DejaVu Sans", nullptr,
                                             &family));
  GdipDeleteFontFamily(family);
  // Case and blanks do not matter for the layer's own stand-ins either.
  EXPECT_EQ(Ok, GdipCreateFontFamilyFromName(u"microsoft yahei", nullptr,
                                             &family));
  GdipDeleteFontFamily(family);
  // Cleared so that the null check below shows that the failed look-up stored nothing.
  family = nullptr;
  EXPECT_EQ(FontFamilyNotFound,
            GdipCreateFontFamilyFromName(u"No Such Family Xq7", nullptr,
                                         &family));
  EXPECT_EQ(nullptr, family);
  EXPECT_EQ(InvalidParameter,
            GdipCreateFontFamilyFromName(u"", nullptr, &family));
  GpFont* font = nullptr;
  EXPECT_EQ(InvalidParameter,
            GdipCreateFont(family_, 0, FontStyleRegular, UnitPixel, &font));
  EXPECT_EQ(InvalidParameter, GdipCreateFont(family_, 12, 4, UnitPixel, &font));
  EXPECT_EQ(InvalidParameter,
            GdipCreateFont(family_, 12, FontStyleBold, Unit(3), &font));
  EXPECT_EQ(nullptr, font);
}

TEST_F(GdiplusText, WidthGrowsWithTextAndBoldIsNotNarrower) {
  Canvas canvas(10, 10);
  GpFont* regular = Font(20);
  GpFont* bold = Font(20, FontStyleBold);
  const RectF a = Measure(canvas, u"a", regular);
  const RectF ab = Measure(canvas, u"ab", regular);
  const RectF abc = Measure(canvas, u"abc", regular);
  EXPECT_EQ(10, a.X);
  EXPECT_EQ(20, a.Y);
  EXPECT_LT(a.Width, ab.Width);
  EXPECT_LT(ab.Width, abc.Width);
  EXPECT_GT(a.Height, 15);
  EXPECT_LT(a.Height, 40);
  // About 1/6 em of padding on either side of the glyphs.
  EXPECT_GT(a.Width, 20.0f / 3);
  EXPECT_GE(Measure(canvas, u"Whiteboard", bold).Width,
            Measure(canvas, u"Whiteboard", regular).Width);
  // Chinese text is measured in a font that has it.
  const RectF chinese = Measure(canvas, u"白板文字", regular);
  // Four characters of about one em each come to near 80 pixels at size 20; 60 leaves room for
  // differences between fonts.
  EXPECT_GT(chinese.Width, 4 * 15);
  // Line breaks make lines; an empty text takes no room.
  INT lines = 0;
  const RectF two = Measure(canvas, u"a\nb", regular, &lines);
  EXPECT_EQ(2, lines);
  EXPECT_GT(two.Height, 1.8f * a.Height);
  const RectF empty = Measure(canvas, u"", regular, &lines);
  EXPECT_EQ(0, empty.Width);
  // The variable still held 2 from the measurement before, so this also shows that the count is
  // written for empty text.
  EXPECT_EQ(0, lines);
  GdipDeleteFont(regular);
  GdipDeleteFont(bold);
}

TEST_F(GdiplusText, StringsDrawInsideTheirMeasuredBox) {
  Canvas canvas(200, 60);
  canvas.graphics().SetTextRenderingHint(TextRenderingHintAntiAlias);
  GpFont* font = Font(24);
  GpSolidFill* brush = nullptr;
  ASSERT_EQ(Ok, GdipCreateSolidFill(0xFF102030, &brush));
  const RectF layout(10, 10, 0, 0);
  const std::u16string text = u"白板 ab";
  ASSERT_EQ(Ok, GdipDrawString(canvas.native(), text.c_str(), -1, font,
                               &layout, nullptr, brush));
  RectF box;
  INT fitted = 0;
  ASSERT_EQ(Ok, GdipMeasureString(canvas.native(), text.c_str(), -1, font,
                                  &layout, nullptr, &box, &fitted, nullptr));
  // The count is in UTF-16 units: two Chinese characters, a blank and two letters give 5.
  EXPECT_EQ(static_cast<INT>(text.size()), fitted);
  int inked = 0, outside = 0, left_of_padding = 0;
  for (int y = 0; y < canvas.height(); ++y) {
    for (int x = 0; x < canvas.width(); ++x) {
      if (canvas.alpha(x, y) == 0) continue;
      ++inked;
      // Each comparison adds 0 or 1. One pixel of slack allows for antialiased edges: with the box
      // at x = 10, ink in column 9 passes and in column 8 counts as outside.
      outside += x < box.X - 1 || x > box.X + box.Width + 1 ||
                 y < box.Y - 1 || y > box.Y + box.Height + 1;
      // At size 24 the padding is 4 pixels, so with the box at 10 and one pixel of slack, ink may
      // start at column 13.
      left_of_padding += x < box.X + 24 / 6 - 1;
    }
  }
  EXPECT_GT(inked, 100);
  EXPECT_EQ(0, outside);
  EXPECT_EQ(0, left_of_padding);
  // Some pixels carry the full colour, premultiplied.
  bool solid = false;
  for (int y = 0; y < canvas.height() && !solid; ++y) {
    for (int x = 0; x < canvas.width() && !solid; ++x) {
      // With alpha 0xFF, premultiplying leaves the channels unchanged, so the brush colour can be
      // compared directly.
      solid = canvas.at(x, y) == 0xFF102030u;
    }
  }
  EXPECT_TRUE(solid);
  // Bad arguments leave their status and draw nothing more.
  const GpStringFormat* format = reinterpret_cast<const GpStringFormat*>(8);
  EXPECT_EQ(InvalidParameter,
            GdipDrawString(canvas.native(), text.c_str(), -1, font, &layout,
                           format, brush));
  EXPECT_EQ(InvalidParameter,
            GdipDrawString(canvas.native(), text.c_str(), -1, nullptr,
                           &layout, nullptr, brush));
  EXPECT_EQ(InvalidParameter, canvas.graphics().GetLastStatus());
  GdipDeleteBrush(brush);
  GdipDeleteFont(font);
}

TEST_F(GdiplusText, LengthLimitsTheTextAndWidthWraps) {
  Canvas canvas(10, 10);
  GpFont* font = Font(16);
  const std::u16string text = u"one two three four";
  RectF whole, part;
  const RectF open(0, 0, 0, 0);
  ASSERT_EQ(Ok, GdipMeasureString(canvas.native(), text.c_str(), -1, font,
                                  &open, nullptr, &whole, nullptr, nullptr));
  ASSERT_EQ(Ok, GdipMeasureString(canvas.native(), text.c_str(), 3, font,
                                  &open, nullptr, &part, nullptr, nullptr));
  // "one" is 3 of 18 characters, so it stays below a third of the width even with its own padding.
  EXPECT_LT(part.Width, whole.Width / 3);
  INT lines = 0;
  RectF wrapped;
  // Half the unwrapped width forces at least one break, while the zero height leaves the number of
  // lines open.
  const RectF narrow(0, 0, whole.Width / 2, 0);
  ASSERT_EQ(Ok, GdipMeasureString(canvas.native(), text.c_str(), -1, font,
                                  &narrow, nullptr, &wrapped, nullptr,
                                  &lines));
  EXPECT_GE(lines, 2);
  EXPECT_LE(wrapped.Width, narrow.Width);
  GdipDeleteFont(font);
}

TEST_F(GdiplusText, ThreadsLayOutTextAtOnceWithEqualResults) {
  // Each thread has its own canvas and font; family look-ups and the font
  // machinery underneath are shared.
  constexpr int kThreads = 4;
  // Sized before any thread starts and not resized after; each thread writes only its own element,
  // so no lock is needed.
  std::vector<RectF> boxes(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The index is captured by value because the loop goes on changing it; boxes may be captured
    // by reference because the threads are joined before it goes away.
    threads.emplace_back([t, &boxes] {
      Canvas canvas(120, 40);
      GpFontFamily* family = nullptr;
      GdipCreateFontFamilyFromName(u"Microsoft YaHei", nullptr, &family);
      GpFont* font = nullptr;
      GdipCreateFont(family, 18, FontStyleBold, UnitPixel, &font);
      GpSolidFill* brush = nullptr;
      GdipCreateSolidFill(0xFF000000, &brush);
      const RectF layout(2, 2, 0, 0);
      for (int i = 0; i < 20; ++i) {
        GdipDrawString(canvas.native(), u"板书 text", -1, font, &layout,
                       nullptr, brush);
        GdipMeasureString(canvas.native(), u"板书 text", -1, font, &layout,
                          nullptr, &boxes[t], nullptr, nullptr);
      }
      EXPECT_EQ(Ok, canvas.graphics().GetLastStatus());
      GdipDeleteBrush(brush);
      GdipDeleteFont(font);
      GdipDeleteFontFamily(family);
    });
  }
  // Joining first makes every box complete and visible to this thread before it is read.
  for (std::thread& thread : threads) thread.join();
  for (const RectF& box : boxes) {
    EXPECT_GT(box.Width, 40);
    // Exact comparison is meant: the same text, font and layout must give the same numbers on
    // every thread.
    EXPECT_EQ(boxes[0].Width, box.Width);
    EXPECT_EQ(boxes[0].Height, box.Height);
  }
}

}  // namespace
