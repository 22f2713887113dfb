/*
 * Checks the text item through the calls its users make: typed units, caret keys and received
 * texts first, then measuring, drawing and click placement. The first group needs no graphics and
 * compares lines, caret and text after each sequence. The second draws on a Canvas, with a Started
 * object made before it, and compares measured boxes, counted pixels and the thread's caret.
 * Expected sizes are derived from measurements made in the test or stated as relations, so that
 * they do not depend on the exact font metrics.
 */
#include "whiteboard/view/mivo_graphic_text.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <list>
#include <string>
#include <vector>

#include "whiteboard/view/mivo_graphic_item.h"
#include "whiteboard/view/mivo_text_convert.h"
#include "xplatform/mivowin/gdiplus_testing.h"
#include "xplatform/mivowin/mivowin_testing.h"
#include "xplatform/mivowin/mwhost_input.h"

// fontconfig keeps parts of its parsed configuration and font caches for
// the life of the process; the leak checker is told to expect them.
extern "C" __attribute__((visibility("default"))) const char*
__lsan_default_suppressions() {
  // The leak checker looks this function up by its plain name, hence the C linkage and the default
  // visibility. Each line of the result is one rule, a "leak:" followed by a pattern matched
  // against the stack of the allocation.
  return "leak:libfontconfig.so\n";
}

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;

constexpr wchar_t kBackspace = 8;
constexpr wchar_t kEnter = 13;
// Must be an unsigned long: as a wchar_t the same 38 would be typed as an ampersand.
constexpr unsigned long kUp = 38;
constexpr float kFontSize = 24;

// The text item with its measuring in view.
struct TextProbe : MivoGraphicText {
  using MivoGraphicText::MeasureLine;
};

void Type(MivoGraphicText& text, const std::wstring& keys) {
  // True means that the type was taken, not that the text grew; AddPoint returns it also for a
  // dropped surrogate or a character beyond the limit.
  for (wchar_t ch : keys) EXPECT_TRUE(text.AddPoint(Poco::Any(ch)));
}

void Key(MivoGraphicText& text, unsigned long key) {
  // True as well for keys that move nothing, such as 41 below.
  EXPECT_TRUE(text.AddPoint(Poco::Any(key)));
}

std::list<std::wstring> Lines(std::initializer_list<const wchar_t*> lines) {
  std::list<std::wstring> out;
  for (const wchar_t* line : lines) out.emplace_back(line);
  return out;
}

// A typed text at origin (20, 20) in a 24-pixel font, black.
std::unique_ptr<MivoGraphicText> NewText() {
  auto text = std::make_unique<MivoGraphicText>();
  // For a text the width is the font size, so it must equal the size TextFont uses, or the boxes
  // compared later would differ. The state is left as constructed; the drawing test expects the
  // edit frame in it.
  text->SetWidth(kFontSize);
  text->SetColor(0xff000000);
  text->AddPoint(Poco::Any(PointF(20, 20)));
  return text;
}

// The item's font family in the regular style, as the tests measure with.
struct TextFont {
  TextFont() {
    // If either call fails, font stays null, which the tests assert before measuring. They declare
    // this object after Started, so it is destroyed before it.
    if (Gdiplus::GdipCreateFontFamilyFromName(u"Microsoft YaHei", nullptr,
                                              &family) == Gdiplus::Ok) {
      Gdiplus::GdipCreateFont(family, kFontSize, 0, Gdiplus::UnitPixel, &font);
    }
  }
  ~TextFont() {
    if (font != nullptr) Gdiplus::GdipDeleteFont(font);
    if (family != nullptr) Gdiplus::GdipDeleteFontFamily(family);
  }
  Gdiplus::GpFontFamily* family = nullptr;
  Gdiplus::GpFont* font = nullptr;
};

int InkPixels(const Canvas& canvas) {
  int ink = 0;
  for (int i = 0; i < canvas.width() * canvas.height(); ++i) {
    // The top byte is the alpha: black text counts as ink and an untouched transparent pixel does
    // not.
    if ((canvas.pixels()[i] >> 24) != 0) ++ink;
  }
  return ink;
}

// Typed keys arrive as UTF-16 units: a character past the Basic
// Multilingual Plane is a surrogate pair and becomes one code point; a
// surrogate without its partner is dropped and never empties the text.
TEST(MivoGraphicText, TypedSurrogatesArePairedAndStraysDropped) {
  struct Case {
    const char* name;
    std::vector<wchar_t> units;
    std::string utf8;
  };
  // After two high surrogates the second one is kept and pairs with the low one. 0xD840 and 0xDC00
  // are the first pair of plane 2, U+20000. 0x110000 is one above the last code point and is
  // dropped.
  const Case cases[] = {
      {"emoji", {L'H', L'i', 0xD83D, 0xDE00}, "Hi\xF0\x9F\x98\x80"},
      {"CJK extension B", {0xD840, 0xDC00, L'x', 0xD840, 0xDC0B},
       "\xF0\xA0\x80\x80x\xF0\xA0\x80\x8B"},
      {"lone low surrogate", {L'a', 0xDE00, L'b'}, "ab"},
      {"high surrogate then a plain character", {L'a', 0xD83D, L'b'}, "ab"},
      {"two high surrogates then a low one", {0xD83D, 0xD83D, 0xDE00},
       "\xF0\x9F\x98\x80"},
      {"past the code space", {L'a', static_cast<wchar_t>(0x110000)}, "a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh item for each row, so that no waiting surrogate carries over.
    MivoGraphicText text;
    Type(text, std::wstring(c.units.begin(), c.units.end()));
    EXPECT_EQ(c.utf8, text.GetTextUtf8());
  }
  // A received text that is no UTF-8 leaves the lines as they are.
  MivoGraphicText text;
  Type(text, L"kept");
  // These bytes would encode the surrogate U+D800, which UTF-8 forbids. The call still returns
  // true, so the unchanged text is the real check.
  EXPECT_TRUE(text.AddPoint(Poco::Any(std::string("\xED\xA0\x80"))));
  EXPECT_EQ("kept", text.GetTextUtf8());
}

// Another participant's text holds what typing here could hold, 200
// characters (line breaks included), however long the room's copy is: its
// lines are measured and drawn on the UI thread at every paint.
TEST(MivoGraphicText, ReceivedTextsKeepAtMostWhatTypingHolds) {
  const std::wstring full(MivoGraphicText::kMaxTextLength, L'x');
  struct Case {
    const char* name;
    std::wstring received;
    std::wstring kept;
    size_t lines;
  };
  // Two hundred breaks separate 201 lines, hence the one extra line in the third row.
  const Case cases[] = {
      {"as long as typing allows", full, full, 1},
      {"one character more", full + L"y", full, 1},
      {"20,000 line breaks", std::wstring(20000, L'\n'),
       std::wstring(MivoGraphicText::kMaxTextLength, L'\n'),
       MivoGraphicText::kMaxTextLength + 1},
      {"code points past the BMP count as one",
       std::wstring(MivoGraphicText::kMaxTextLength + 5, 0x1F600),
       std::wstring(MivoGraphicText::kMaxTextLength, 0x1F600), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both forms must give the same result: UTF-8 is decoded before the cut, so the limit counts
    // code points and not bytes. The last row keeps 200 characters, which are 800 bytes.
    for (bool utf8 : {false, true}) {
      MivoGraphicText text;
      const Poco::Any value = utf8 ? Poco::Any(WideToUtf8(c.received))
                                   : Poco::Any(c.received);
      EXPECT_TRUE(text.AddPoint(value));
      EXPECT_EQ(c.kept, text.GetText());
      EXPECT_EQ(c.lines, text.GetLines().size());
    }
  }
}

TEST(MivoGraphicText, EditingCases) {
  struct Case {
    const char* name;
    // Each check is a function of its own: a failed ASSERT leaves just that function, and the
    // remaining cases still run.
    std::function<void()> check;
  };
  const Case cases[] = {
      {"a, Enter, b, then two backspaces",
       [] {
         MivoGraphicText text;
         Type(text, {L'a', kEnter, L'b'});
         EXPECT_EQ(Lines({L"a", L"b"}), text.GetLines());
         EXPECT_EQ(L"a\nb", text.GetText());
         EXPECT_EQ(1, text.GetCaretLine());
         EXPECT_EQ(1, text.GetCaretColumn());
         Type(text, {kBackspace, kBackspace});
         EXPECT_EQ(Lines({L"a"}), text.GetLines());
         EXPECT_EQ(0, text.GetCaretLine());
         EXPECT_EQ(1, text.GetCaretColumn());
       }},
      {"backspace at line 0 column 0 changes nothing",
       [] {
         MivoGraphicText text;
         Type(text, {kBackspace});
         EXPECT_EQ(Lines({L""}), text.GetLines());
         Type(text, L"x");
         Key(text, 37);
         // The caret is at column 0 already; this second step left must not take it below.
         Key(text, 37);
         ASSERT_EQ(0, text.GetCaretColumn());
         Type(text, {kBackspace});
         EXPECT_EQ(L"x", text.GetText());
         EXPECT_EQ(0, text.GetCaretLine());
         EXPECT_EQ(0, text.GetCaretColumn());
       }},
      {"Enter in the middle splits the line; backspace joins it again",
       [] {
         MivoGraphicText text;
         Type(text, L"abcd");
         // Two steps left take the caret from column 4 to 2, between "b" and "c".
         Key(text, 37);
         Key(text, 37);
         Type(text, {kEnter});
         EXPECT_EQ(Lines({L"ab", L"cd"}), text.GetLines());
         Type(text, {kBackspace});
         EXPECT_EQ(Lines({L"abcd"}), text.GetLines());
         // The caret stays at the seam and does not jump to the end of the joined line.
         EXPECT_EQ(2, text.GetCaretColumn());
       }},
      {"tab is ignored; other control characters are typed",
       [] {
         MivoGraphicText text;
         Type(text, {L'\t', 1});
         // The text is the single character 1, so the tab before it left nothing behind.
         EXPECT_EQ(std::wstring(1, wchar_t{1}), text.GetText());
       }},
      {"received x and a line break gives two lines",
       [] {
         MivoGraphicText text;
         text.SetPoints(Poco::Any(std::string("x\n")));
         EXPECT_EQ(Lines({L"x", L""}), text.GetLines());
         // Valid because there are two lines, although the second is empty. The empty text below
         // leaves one empty line and is invalid.
         EXPECT_TRUE(text.IsValid());
         text.SetPoints(Poco::Any(std::wstring()));
         EXPECT_EQ(Lines({L""}), text.GetLines());
         EXPECT_FALSE(text.IsValid());
       }},
      {"two empty lines read back as the empty text",
       [] {
         MivoGraphicText text;
         Type(text, {kEnter});
         EXPECT_TRUE(text.IsValid());
         // The text alone cannot tell this item from an untouched one, while IsValid can.
         EXPECT_EQ(L"", text.GetText());
       }},
      {"the 201st character is refused, backspace at 200 still works",
       [] {
         MivoGraphicText text;
         // 99 letters, a break and 100 letters make 200, which shows that the break counts.
         Type(text, std::wstring(99, L'a'));
         Type(text, {kEnter});
         Type(text, std::wstring(100, L'b'));
         ASSERT_EQ(200u, text.GetText().size());
         // Both the letter and Enter must be refused, so the number of lines is checked too.
         Type(text, {L'c', kEnter});
         EXPECT_EQ(200u, text.GetText().size());
         EXPECT_EQ(2u, text.GetLines().size());
         Type(text, {kBackspace});
         EXPECT_EQ(199u, text.GetText().size());
         // One removal makes room for exactly one more character, and it lands at the caret, here
         // the end of the text.
         Type(text, {L'c'});
         EXPECT_EQ(L'c', text.GetText().back());
       }},
      {"up from line 2 column 4 over lengths 6, 2, 4 lands on 1, 2",
       [] {
         MivoGraphicText text;
         Type(text, L"abcdef");
         Type(text, {kEnter});
         Type(text, L"gh");
         Type(text, {kEnter});
         Type(text, L"ijkl");
         ASSERT_EQ(2, text.GetCaretLine());
         ASSERT_EQ(4, text.GetCaretColumn());
         Key(text, kUp);
         EXPECT_EQ(1, text.GetCaretLine());
         // Column 4 is cut to the length of "gh".
         EXPECT_EQ(2, text.GetCaretColumn());
         Key(text, kUp);
         Key(text, kUp);
         EXPECT_EQ(0, text.GetCaretLine());
         EXPECT_EQ(2, text.GetCaretColumn());
         Key(text, 39);
         Key(text, 39);
         Key(text, 39);
         Key(text, 39);
         Key(text, 39);
         EXPECT_EQ(6, text.GetCaretColumn());
         Key(text, 40);  // clamped to line 1's length
         Key(text, 40);
         Key(text, 40);
         EXPECT_EQ(2, text.GetCaretLine());
         EXPECT_EQ(2, text.GetCaretColumn());
         // 41 is no caret key and must leave the caret alone.
         Key(text, 41);
         EXPECT_EQ(2, text.GetCaretColumn());
       }},
      {"a remote text shorter than the caret's place leaves it inside",
       [] {
         MivoGraphicText text;
         Type(text, L"abc");
         Type(text, {kEnter});
         Type(text, L"defgh");
         text.SetPoints(Poco::Any(std::wstring(L"xy")));
         EXPECT_EQ(0, text.GetCaretLine());
         EXPECT_EQ(2, text.GetCaretColumn());
         // Typing goes on from the corrected place: "xyz", then "x" after two backspaces, then the
         // split.
         Type(text, {L'z', kBackspace, kBackspace, kEnter});
         EXPECT_EQ(Lines({L"x", L""}), text.GetLines());
       }},
      {"points: the first is added, later ones and vectors set the origin",
       [] {
         MivoGraphicText text;
         EXPECT_TRUE(text.AddPoint(Poco::Any(PointF(1, 2))));
         EXPECT_TRUE(text.AddPoint(Poco::Any(PointF(3, 4))));
         ASSERT_EQ(1u, text.GetPoints().size());
         EXPECT_TRUE(text.GetPoints()[0].Equals(PointF(3, 4)));
         text.SetPoints(
             Poco::Any(std::vector<PointF>{{5, 6}, {7, 8}, {9, 10}}));
         // The vector's points are taken one after another as the origin, so one point remains,
         // the last.
         ASSERT_EQ(1u, text.GetPoints().size());
         EXPECT_TRUE(text.GetPoints()[0].Equals(PointF(9, 10)));
         const float nan = std::numeric_limits<float>::quiet_NaN();
         text.AddPoint(Poco::Any(PointF(nan, 1)));
         // A point with one unusable coordinate is refused whole; its valid Y is not taken over.
         EXPECT_TRUE(text.GetPoints()[0].Equals(PointF(9, 10)));
         EXPECT_FALSE(text.AddPoint(Poco::Any(3.5)));
       }},
      {"bold and italic give the font style",
       [] {
         MivoGraphicText text;
         const struct {
           bool bold, italic;
           int style;
         } table[] = {{false, false, 0}, {true, false, 1}, {false, true, 2},
                      {true, true, 3}};
         // One item serves all rows, so the third row also checks that bold is taken back when
         // italic is set.
         for (const auto& row : table) {
           text.SetBold(row.bold);
           text.SetItalic(row.italic);
           EXPECT_EQ(row.style, text.GetFontStyle());
         }
       }},
      {"UTF-8 round trip, malformed input gives the empty text",
       [] {
         const std::wstring wide = L"a\u4e2d\U0001F600";
         EXPECT_EQ("a\xe4\xb8\xad\xf0\x9f\x98\x80", WideToUtf8(wide));
         EXPECT_EQ(wide, Utf8ToWide(WideToUtf8(wide)));
         EXPECT_EQ(u"a\u4e2d\xd83d\xde00", WideToUtf16(wide));
         // In order: an overlong form of the slash, an encoded surrogate, a sequence cut short, a
         // code point above U+10FFFF, and a byte that UTF-8 does not use.
         for (const char* bad : {"\xc0\xaf", "\xed\xa0\x80", "a\xe4\xb8",
                                 "\xf4\x90\x80\x80", "\xff"}) {
           EXPECT_EQ(L"", Utf8ToWide(bad)) << bad;
         }
         MivoGraphicText text;
         text.SetPoints(Poco::Any(std::string("\xe4\xb8\xad\n")));
         // The line break at the end must survive, as the empty last line that GetText joins back
         // on.
         EXPECT_EQ("\xe4\xb8\xad\n", text.GetTextUtf8());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.check();
  }
}

TEST(MivoGraphicText, TrailingSpaceIsMeasuredAsOne) {
  Started started;
  ASSERT_EQ(Gdiplus::Ok, started.status());
  Canvas canvas(200, 60);
  TextFont text_font;
  ASSERT_NE(nullptr, text_font.font);
  const Gdiplus::GpFont* font = text_font.font;
  auto measure = [&](const wchar_t* s) {
    return TextProbe::MeasureLine(canvas.graphics(), font, s, PointF(5, 5));
  };
  const RectF with_space = measure(L"ab ");
  const RectF with_one = measure(L"ab1");
  // Exact equality is right here, because both calls measure the same string once the space is
  // replaced.
  EXPECT_EQ(with_one.Width, with_space.Width);
  // Without the replacement a trailing space would add no width, and the caret would stand still
  // when a space is typed.
  EXPECT_GT(with_space.Width, measure(L"ab").Width);
  EXPECT_EQ(measure(L"1").Width, measure(L"").Width);
  EXPECT_GT(measure(L"").Height, 0);
}

TEST(MivoGraphicText, DrawsMeasuresAndPlacesTheCaret) {
  // The system caret and its recorded owner belong to a thread, so a fresh one starts without
  // those of other tests.
  mivowin_testing::OnFreshThread([] {
    Started started;
    Canvas canvas(400, 200);
    const mw::HWND hwnd = mivowin_testing::CreateTestWindow(nullptr);
    ASSERT_NE(nullptr, hwnd);
    mwhost_caret caret{};

    // The empty item is drawn while typed: edit frame and caret.
    auto text = NewText();
    text->ShowCaret(hwnd);
    // An invalid item is drawn nonetheless: Draw does not ask IsValid, so an empty text being
    // edited still shows its caret and frame.
    EXPECT_FALSE(text->IsValid());
    text->Draw(canvas.graphics(), 0, 0);
    EXPECT_GT(InkPixels(canvas), 0);
    ASSERT_EQ(1, mwhost_get_caret(mw::GetCurrentThreadId(), &caret));
    EXPECT_EQ(hwnd, caret.hwnd);
    EXPECT_EQ(1, caret.width);
    EXPECT_EQ(static_cast<int>(kFontSize), caret.height);
    EXPECT_TRUE(caret.visible);
    EXPECT_EQ(250u, caret.blink_ms);
    const RectF empty_bounds = text->GetBounds();
    // The bounds start at the origin itself; the empty text still has a height because it is
    // measured as "1".
    EXPECT_EQ(20, empty_bounds.X);
    EXPECT_GT(empty_bounds.Height, 0);

    // More text is wider; the caret moves right of "ab".
    Type(*text, L"a");
    text->Draw(canvas.graphics(), 0, 0);
    ASSERT_EQ(1, mwhost_get_caret(mw::GetCurrentThreadId(), &caret));
    // Kept to be compared with the position after the next letter; a relation holds with whatever
    // font is found.
    const int caret_after_a = caret.x;
    const float width_a = text->GetBounds().Width;
    Type(*text, L"b");
    text->Draw(canvas.graphics(), 0, 0);
    ASSERT_EQ(1, mwhost_get_caret(mw::GetCurrentThreadId(), &caret));
    EXPECT_GT(caret.x, caret_after_a);
    EXPECT_GT(text->GetBounds().Width, width_a);

    // Two lines: twice the height; the hit test follows the bounds.
    const RectF one_line = text->GetBounds();
    Type(*text, {kEnter, L'c'});
    text->Draw(canvas.graphics(), 0, 0);
    const RectF two_lines = text->GetBounds();
    // The height is the number of lines times the tallest line, so it exactly doubles.
    EXPECT_FLOAT_EQ(2 * one_line.Height, two_lines.Height);
    // Two units below the first line, thus inside the second. The next area starts two units below
    // the whole text and must miss.
    EXPECT_TRUE(text->HitTest(RectF(25, 20 + one_line.Height + 2, 2, 2)));
    EXPECT_FALSE(text->HitTest(RectF(25, 22 + two_lines.Height, 2, 2)));
    // The caret sits on the second line.
    ASSERT_EQ(1, mwhost_get_caret(mw::GetCurrentThreadId(), &caret));
    EXPECT_GT(caret.y, 20 + one_line.Height);

    // Settled text draws no edit frame: fewer inked pixels.
    Canvas edited(400, 200);
    text->Draw(edited.graphics(), 0, 0);
    // Leaving the new and editing states is what switches the caret line and the frame off. The
    // letters stay the same, so the difference in ink comes from those two.
    text->SetState(MIVO_ITEM_IDLE);
    Canvas settled(400, 200);
    text->Draw(settled.graphics(), 0, 0);
    EXPECT_GT(InkPixels(settled), 0);
    EXPECT_LT(InkPixels(settled), InkPixels(edited));

    // The item made the thread's caret last, so its destruction must remove it. The window is
    // still there at this point, which shows that the item did it.
    text.reset();
    EXPECT_EQ(0, mwhost_get_caret(mw::GetCurrentThreadId(), &caret));
    mw::DestroyWindow(hwnd);
  });
}

// A double-click at the right half of "abcdef"'s third letter puts the
// caret after it, with and without a paint offset.
TEST(MivoGraphicText, ClickPlacesTheCaretUnderThePointer) {
  Started started;
  Canvas canvas(600, 300);
  TextFont text_font;
  ASSERT_NE(nullptr, text_font.font);
  const Gdiplus::GpFont* font = text_font.font;
  // The second offset tells whether the paint offset enters the click placement: if it were left
  // out, the click would miss the line's box.
  for (const PointF offset : {PointF(0, 0), PointF(150, 70)}) {
    SCOPED_TRACE(offset.X);
    auto text = NewText();
    Type(*text, L"abcdef");
    Type(*text, {kEnter});
    Type(*text, L"abcdef");
    const int dx = static_cast<int>(offset.X);
    const int dy = static_cast<int>(offset.Y);
    text->Draw(canvas.graphics(), dx, dy);
    // Has the paint offset added, as LineOrigin does, so that the boxes measured here match those
    // the item compares the click with.
    const PointF origin(20 + offset.X, 20 + offset.Y);
    const RectF two = TextProbe::MeasureLine(canvas.graphics(), font, L"ab",
                                             origin);
    const RectF three = TextProbe::MeasureLine(canvas.graphics(), font,
                                               L"abc", origin);
    // Halfway between the right edges of "ab" and "abc": edges at 50 and 65 give 57.5, which "ab"
    // does not reach and "abc" does, so column 3 is expected.
    const float x = (two.X + two.Width + three.X + three.Width) / 2;
    text->SetClickPoint(PointF(x, origin.Y + 5));
    // The click takes effect in this draw, not in SetClickPoint, so the caret can be read only
    // after it.
    text->Draw(canvas.graphics(), dx, dy);
    EXPECT_EQ(0, text->GetCaretLine());
    EXPECT_EQ(3, text->GetCaretColumn());

    // Near the left edge: column 0. Beyond the text: the line's end.
    text->SetClickPoint(PointF(origin.X + 2, origin.Y + 5));
    text->Draw(canvas.graphics(), dx, dy);
    EXPECT_EQ(0, text->GetCaretColumn());
    // The same place on the second line.
    text->SetClickPoint(PointF(x, origin.Y + two.Height + 5));
    text->Draw(canvas.graphics(), dx, dy);
    EXPECT_EQ(1, text->GetCaretLine());
    EXPECT_EQ(3, text->GetCaretColumn());
  }
}

}  // namespace
