/*
 * Edits, measures and draws a short text of one or more lines. AddPoint tells by the type held in
 * the value whether it is an origin, a whole text, a typed unit or a caret key, and updates the
 * origin, lines_ or the caret position accordingly. Draw writes each line and stores its measured
 * box in line_rects_; the bounds, the hit test and the click placement rest on those boxes. While
 * the item is new or edited, Draw then resolves a pending click before it draws the caret and the
 * frame. lines_ holds at least one line at all times, which IsValid, CaretLine and ClampCaret rely
 * on.
 */
#include "whiteboard/view/mivo_graphic_text.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_text_convert.h"

namespace {

using Gdiplus::PointF;
using Gdiplus::RectF;

constexpr char16_t kFontFamily[] = u"Microsoft YaHei";
constexpr uint32_t kCaretColor = 0xff000000;
constexpr uint32_t kEditFrameColor = 0xff323232;
constexpr unsigned kCaretBlinkMs = 250;

constexpr wchar_t kBackspace = 8;
constexpr wchar_t kTab = 9;
constexpr wchar_t kEnter = 13;
// Typed here as unsigned long and above as wchar_t because AddPoint goes by the type: 39 as a
// wchar_t is an apostrophe, as an unsigned long the right arrow.
constexpr unsigned long kKeyLeft = 37;
constexpr unsigned long kKeyUp = 38;
constexpr unsigned long kKeyRight = 39;
constexpr unsigned long kKeyDown = 40;

// The drawing resources of one draw, released together.
struct TextTools {
  Gdiplus::GpFontFamily* family = nullptr;
  Gdiplus::GpFont* font = nullptr;
  Gdiplus::GpSolidFill* brush = nullptr;
  // Members still null are skipped, so a draw that fails halfway releases just what it made. The
  // order is the reverse of creation.
  ~TextTools() {
    if (brush != nullptr) Gdiplus::GdipDeleteBrush(brush);
    if (font != nullptr) Gdiplus::GdipDeleteFont(font);
    if (family != nullptr) Gdiplus::GdipDeleteFontFamily(family);
  }
};

// The text that made this thread's caret last. The caret is one per
// thread: a text that is finished stays on the board long after the next
// text made a caret of its own, and must not take that one with it when
// it goes.
thread_local const MivoGraphicText* t_caret_owner = nullptr;

}  // namespace

MivoGraphicText::MivoGraphicText()
    : MivoGraphicSinglePointBase(MIVO_GRAPHIC_TEXT) {}

MivoGraphicText::~MivoGraphicText() {
  if (t_caret_owner != this) return;
  t_caret_owner = nullptr;
  mw::DestroyCaret();
}

// Two empty lines are valid although GetText returns the empty text for them.
bool MivoGraphicText::IsValid() const {
  return lines_.size() > 1 || !lines_.front().empty();
}

// The held type must match exactly; a double, for example, is refused. Changed() runs before the
// type is known, so also for a refused value.
bool MivoGraphicText::AddPoint(const Poco::Any& value) {
  Changed();
  if (const auto* point = Poco::AnyCast<PointF>(&value)) {
    AddOrigin(*point);
  } else if (const auto* points = Poco::AnyCast<std::vector<PointF>>(&value)) {
    // The old origin goes first: an empty vector, or one without a finite point, leaves the item
    // with no origin, and drawing then starts from PointF().
    points_.clear();
    for (const PointF& p : *points) AddOrigin(p);
  } else if (const auto* wide = Poco::AnyCast<std::wstring>(&value)) {
    SplitLines(*wide);
  } else if (const auto* utf8 = Poco::AnyCast<std::string>(&value)) {
    const std::wstring wide = Utf8ToWide(*utf8);
    // A malformed text decodes to nothing; it must not wipe the lines.
    if (wide.empty() && !utf8->empty()) return true;
    // An empty UTF-8 text does get here and leaves a single empty line.
    SplitLines(wide);
  } else if (const auto* ch = Poco::AnyCast<wchar_t>(&value)) {
    InsertChar(*ch);
  } else if (const auto* key = Poco::AnyCast<unsigned long>(&value)) {
    MoveCaret(*key);
  } else {
    return false;
  }
  return true;
}

void MivoGraphicText::SetPoints(const Poco::Any& value) { AddPoint(value); }

void MivoGraphicText::ScaleBy(float ratio) {
  MivoGraphicItemBase::ScaleBy(ratio);
  auto scale = [ratio](RectF* r) {
    *r = RectF(r->X * ratio, r->Y * ratio, r->Width * ratio,
               r->Height * ratio);
  };
  scale(&bounds_);
  for (auto& entry : line_rects_) scale(&entry.second);
}

bool MivoGraphicText::HitTest(const RectF& area) const {
  return IsValid() && RectFIntersect(bounds_, area);
}

void MivoGraphicText::AddOrigin(const PointF& point) {
  // A coordinate that is not finite would spoil every later position, so such a point is ignored
  // and the former origin stays.
  if (!IsFinite(point)) return;
  if (points_.empty()) {
    points_.push_back(point);
  } else {
    points_[0] = point;
  }
}

void MivoGraphicText::ShowCaret(mw::HWND hwnd) {
  if (!mw::CreateCaret(hwnd, nullptr, 1, SaturatedTrunc(width_))) return;
  // Recorded only after CreateCaret succeeded; from then on the destructor of this item is the one
  // that removes the caret.
  t_caret_owner = this;
  mw::ShowCaret(hwnd);
  mw::SetCaretBlinkTime(kCaretBlinkMs);
}

void MivoGraphicText::SetClickPoint(const PointF& point) {
  // The click is just stored, because finding its column needs a graphics and a font, which exist
  // during a draw. A second click before that draw replaces the first.
  click_point_ = point;
  click_pending_ = true;
}

void MivoGraphicText::SetBold(bool bold) {
  Changed();
  bold_ = bold;
  font_style_ = (bold_ ? Gdiplus::FontStyleBold : 0) |
                (italic_ ? Gdiplus::FontStyleItalic : 0);
}

void MivoGraphicText::SetItalic(bool italic) {
  italic_ = italic;
  // SetBold rebuilds font_style_ from both flags and reports the change, so the italic flag must
  // be set before this call.
  SetBold(bold_);
}

std::wstring MivoGraphicText::GetText() const {
  std::wstring text;
  for (auto it = lines_.begin(); it != lines_.end(); ++it) {
    if (it != lines_.begin()) text += L'\n';
    text += *it;
  }
  // Exactly two empty lines join to a lone line break. Three of them give two breaks, which are
  // returned as they are.
  return text == L"\n" ? std::wstring() : text;
}

std::string MivoGraphicText::GetTextUtf8() const {
  return WideToUtf8(GetText());
}

void MivoGraphicText::SplitLines(const std::wstring& received) {
  // A text from the room holds what typing could hold: its lines are
  // measured and drawn at every paint, so another participant's copy must
  // not decide how long the UI thread works on it.
  const std::wstring text = received.substr(0, kMaxTextLength);
  // Set anew for every received text: 201 characters give true and lose the last one, 200 give
  // false.
  cut_ = received.size() > kMaxTextLength;
  lines_.clear();
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(L'\n', start);
    if (end == std::wstring::npos) {
      // The piece after the last break is stored even when it is empty, so "x\n" becomes "x" and
      // "", and an empty text becomes one empty line.
      lines_.push_back(text.substr(start));
      break;
    }
    lines_.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  // Lines measured for a longer text no longer exist.
  line_rects_.erase(line_rects_.upper_bound(static_cast<int>(lines_.size()) - 1),
                    line_rects_.end());
  ClampCaret();
}

// Another participant's text may be shorter than the one the caret was
// placed in.
void MivoGraphicText::ClampCaret() {
  // The line comes first, since the column's upper limit is the length of the line the caret ends
  // up in. With no lines the upper limit would be -1, below the lower one, which std::clamp does
  // not allow.
  caret_line_ = std::clamp(caret_line_, 0, static_cast<int>(lines_.size()) - 1);
  caret_column_ = std::clamp(caret_column_, 0,
                             static_cast<int>(CaretLine().size()));
}

std::wstring& MivoGraphicText::CaretLine() {
  // Needs caret_line_ to be inside the list; std::next does not check for the end.
  return *std::next(lines_.begin(), caret_line_);
}

void MivoGraphicText::InsertChar(wchar_t unit) {
  // Typed characters arrive as UTF-16 units: a character outside the Basic
  // Multilingual Plane comes as a high and a low surrogate, stored as one
  // code point. A surrogate without its partner is no character and is
  // dropped, so that the text stays convertible.
  const uint32_t u = static_cast<uint32_t>(unit);
  // The waiting surrogate is taken and cleared on every unit, so it pairs only with the unit right
  // after it: 0xD83D, 'b', 0xDE00 leaves just "b".
  const uint32_t high = pending_high_surrogate_;
  pending_high_surrogate_ = 0;
  if (u >= 0xD800 && u <= 0xDBFF) {
    pending_high_surrogate_ = u;
    return;
  }
  wchar_t ch = unit;
  if (u >= 0xDC00 && u <= 0xDFFF) {
    if (high == 0) return;
    // 0xD83D and 0xDE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The result needs a wchar_t
    // wider than 16 bits.
    ch = static_cast<wchar_t>(0x10000 + ((high - 0xD800) << 10) +
                              (u - 0xDC00));
  } else if (u > 0x10FFFF) {
    return;
  }
  // Line breaks count here, so Enter is refused at the limit as well. Backspace must pass, or a
  // full text could not be shortened.
  if (GetText().size() >= kMaxTextLength && ch != kBackspace) return;
  std::wstring& line = CaretLine();
  const size_t column =
      std::min(static_cast<size_t>(caret_column_), line.size());
  switch (ch) {
    case kBackspace:
      if (column > 0) {
        line.erase(column - 1, 1);
        caret_column_ = static_cast<int>(column) - 1;
      } else if (caret_line_ > 0) {
        auto current = std::next(lines_.begin(), caret_line_);
        std::wstring& above = *std::prev(current);
        // The length is read before the append, because the caret belongs at the seam: "ab" and
        // "cd" join to "abcd" with the caret at column 2. The lines are list nodes, so erasing the
        // current one leaves the reference to the one above valid.
        caret_column_ = static_cast<int>(above.size());
        above += *current;
        lines_.erase(current);
        --caret_line_;
      }
      break;
    case kEnter: {
      // The tail is copied before it is cut off: "abcd" at column 2 becomes "ab" and "cd", with
      // the caret at the start of "cd".
      std::wstring rest = line.substr(column);
      line.erase(column);
      lines_.insert(std::next(lines_.begin(), caret_line_ + 1),
                    std::move(rest));
      ++caret_line_;
      caret_column_ = 0;
      break;
    }
    case kTab:
      break;
    // Other control characters are inserted like letters.
    default:
      line.insert(column, 1, ch);
      caret_column_ = static_cast<int>(column) + 1;
      break;
  }
}

void MivoGraphicText::MoveCaret(unsigned long key) {
  const int last_line = static_cast<int>(lines_.size()) - 1;
  switch (key) {
    case kKeyLeft:
      // Left and right stay within the line: at column 0 the caret does not go up to the line
      // above, nor does it go down from a line's end.
      caret_column_ = std::max(0, caret_column_ - 1);
      return;
    case kKeyUp:
      caret_line_ = std::max(0, caret_line_ - 1);
      break;
    case kKeyRight:
      caret_column_ = std::min(caret_column_ + 1,
                               static_cast<int>(CaretLine().size()));
      return;
    case kKeyDown:
      if (caret_line_ < last_line) ++caret_line_;
      break;
    default:
      return;
  }
  // After up or down the column is cut to the new line's length. The former column is not
  // remembered, so passing a short line shortens it for good.
  caret_column_ =
      std::min(caret_column_, static_cast<int>(CaretLine().size()));
}

RectF MivoGraphicText::MeasureLine(Gdiplus::Graphics& graphics,
                                   const Gdiplus::GpFont* font,
                                   const std::wstring& text,
                                   const PointF& origin) {
  std::wstring measured = text;
  if (measured.empty()) {
    measured = L"1";
  } else if (measured.back() == L' ') {
    // Just the last character is replaced: "a" with two spaces is measured as "a 1".
    measured.back() = L'1';
  }
  const std::u16string utf16 = WideToUtf16(measured);
  // A layout rectangle of zero size sets no limit in GDI+, so the text is measured without
  // wrapping.
  const RectF layout(origin.X, origin.Y, 0, 0);
  RectF box;
  graphics.SetStatus(Gdiplus::GdipMeasureString(
      graphics.GetNativeGraphics(), utf16.c_str(), -1, font, &layout, nullptr,
      &box, nullptr, nullptr));
  return box;
}

PointF MivoGraphicText::LineOrigin(int index, int dx, int dy) {
  const PointF origin = points_.empty() ? PointF() : points_[0];
  const float line_height = line_rects_[0].Height;
  return PointF(static_cast<float>(dx) + displayed_.X + origin.X,
                static_cast<float>(dy) + displayed_.Y + origin.Y +
                    static_cast<float>(index) * line_height);
}

void MivoGraphicText::Draw(Gdiplus::Graphics& graphics, int dx, int dy) {
  StepPositionAnimation();
  TextTools tools;
  if (graphics.SetStatus(Gdiplus::GdipCreateFontFamilyFromName(
          kFontFamily, nullptr, &tools.family)) != Gdiplus::Ok ||
      graphics.SetStatus(Gdiplus::GdipCreateFont(
          tools.family, width_, font_style_, Gdiplus::UnitPixel,
          &tools.font)) != Gdiplus::Ok ||
      graphics.SetStatus(Gdiplus::GdipCreateSolidFill(
          color_, &tools.brush)) != Gdiplus::Ok) {
    // Without the tools nothing is drawn, but the bounds still follow the position just stepped,
    // with the sizes measured before.
    UpdateBounds();
    return;
  }
  graphics.SetTextRenderingHint(Gdiplus::TextRenderingHintAntiAlias);
  int index = 0;
  for (const std::wstring& line : lines_) {
    const PointF origin = LineOrigin(index, dx, dy);
    const std::u16string utf16 = WideToUtf16(line);
    const RectF layout(origin.X, origin.Y, 0, 0);
    graphics.SetStatus(Gdiplus::GdipDrawString(graphics.GetNativeGraphics(),
                                               utf16.c_str(), -1, tools.font,
                                               &layout, nullptr, tools.brush));
    // This box includes the paint offset, while bounds_ does not; UpdateBounds takes just the
    // width and height from it.
    line_rects_[index] = MeasureLine(graphics, tools.font, line, origin);
    ++index;
  }
  UpdateBounds();
  // The order matters: the click decides where the caret is drawn, and the frame needs the bounds
  // updated above.
  if (state_ == MIVO_ITEM_NEW || state_ == MIVO_ITEM_EDITING) {
    PlaceCaretFromClick(graphics, tools.font, dx, dy);
    DrawCaret(graphics, tools.family, dx, dy);
    DrawEditFrame(graphics, dx, dy);
  }
}

void MivoGraphicText::UpdateBounds() {
  const PointF origin = points_.empty() ? PointF() : points_[0];
  float width = 0;
  float height = 0;
  for (int i = 0; i < static_cast<int>(lines_.size()); ++i) {
    const auto it = line_rects_.find(i);
    if (it == line_rects_.end()) continue;
    width = std::max(width, it->second.Width);
    height = std::max(height, it->second.Height);
  }
  // The widest line by the tallest height times the number of lines: widths 30 and 50 with a
  // height of 24 give 50 by 48.
  bounds_ = RectF(origin.X + displayed_.X, origin.Y + displayed_.Y, width,
                  static_cast<float>(lines_.size()) * height);
}

// The click is measured at the origin where its line was drawn (paint
// offset included), so the caret lands under the pointer also when the view
// is zoomed, panned or scrolled.
void MivoGraphicText::PlaceCaretFromClick(Gdiplus::Graphics& graphics,
                                          const Gdiplus::GpFont* font, int dx,
                                          int dy) {
  if (!click_pending_) return;
  // Cleared before the search, so a click outside every line is dropped and the caret stays where
  // it was.
  click_pending_ = false;
  const int click_x = SaturatedTrunc(click_point_.X);
  const int click_y = SaturatedTrunc(click_point_.Y);
  int index = 0;
  for (const std::wstring& line : lines_) {
    const RectF& r = line_rects_[index];
    const long left = SaturatedTrunc(r.X);
    const long top = SaturatedTrunc(r.Y);
    // The right and bottom edges are excluded, so a click on the border of two lines falls to the
    // lower one.
    if (click_x >= left && click_x < left + SaturatedTrunc(r.Width) &&
        click_y >= top && click_y < top + SaturatedTrunc(r.Height)) {
      caret_line_ = index;
      // The line's end is the default, kept when no prefix below reaches the click.
      caret_column_ = static_cast<int>(line.size());
      const PointF origin = LineOrigin(index, dx, dy);
      for (size_t n = 1; n <= line.size(); ++n) {
        const RectF box =
            MeasureLine(graphics, font, line.substr(0, n), origin);
        // A click within 10 units of the left edge means the start of the line. Without this test
        // column 0 could not be reached by clicking.
        if (click_point_.X < box.X + 10) {
          caret_column_ = 0;
          break;
        }
        // The first prefix that reaches past the click wins: with widths 15, 30 and 45 from x 0, a
        // click at 35 gives column 3, after the letter under the pointer.
        if (click_point_.X < box.X + box.Width) {
          caret_column_ = static_cast<int>(n);
          break;
        }
      }
      return;
    }
    ++index;
  }
}

void MivoGraphicText::DrawCaret(Gdiplus::Graphics& graphics,
                                const Gdiplus::GpFontFamily* family, int dx,
                                int dy) {
  Gdiplus::GpFont* font = nullptr;
  if (graphics.SetStatus(Gdiplus::GdipCreateFont(
          family, width_, Gdiplus::FontStyleRegular, Gdiplus::UnitPixel,
          &font)) != Gdiplus::Ok) {
    return;
  }
  const std::wstring before = CaretLine().substr(
      0, std::min(static_cast<size_t>(caret_column_), CaretLine().size()));
  const RectF box =
      MeasureLine(graphics, font, before, LineOrigin(caret_line_, dx, dy));
  Gdiplus::GdipDeleteFont(font);
  // The system caret goes to the lower right corner of the text before it. The visible line is
  // drawn separately below.
  mw::SetCaretPos(SaturatedTrunc(box.X + box.Width),
                  SaturatedTrunc(box.Y + box.Height));
  Gdiplus::GpPen* pen = nullptr;
  if (graphics.SetStatus(Gdiplus::GdipCreatePen1(
          kCaretColor, 1, Gdiplus::UnitWorld, &pen)) != Gdiplus::Ok) {
    return;
  }
  // An empty prefix is measured as "1", whose right edge lies too far right, so the line is placed
  // by the left edge: a box at x 20 gives 23.
  const float x = before.empty() ? box.X + 3 : box.X + box.Width - 3;
  graphics.SetStatus(Gdiplus::GdipDrawLine(graphics.GetNativeGraphics(), pen,
                                           x, box.Y + 3, x,
                                           box.Y + box.Height - 3));
  Gdiplus::GdipDeletePen(pen);
}

void MivoGraphicText::DrawEditFrame(Gdiplus::Graphics& graphics, int dx,
                                    int dy) {
  Gdiplus::GpPen* pen = nullptr;
  if (graphics.SetStatus(Gdiplus::GdipCreatePen1(
          kEditFrameColor, 1, Gdiplus::UnitWorld, &pen)) != Gdiplus::Ok) {
    return;
  }
  graphics.SetStatus(Gdiplus::GdipSetPenDashStyle(pen, Gdiplus::DashStyleDot));
  // bounds_ is kept without the paint offset, so it is added here.
  graphics.SetStatus(Gdiplus::GdipDrawRectangle(
      graphics.GetNativeGraphics(), pen, bounds_.X + static_cast<float>(dx),
      bounds_.Y + static_cast<float>(dy), bounds_.Width, bounds_.Height));
  Gdiplus::GdipDeletePen(pen);
}
