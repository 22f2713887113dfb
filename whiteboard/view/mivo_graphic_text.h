// The text item (type 2): lines of text written at an origin point in the
// whiteboard's text font, in the item's colour, bold and/or italic. The
// item's width is the font size in pixels.
//
// The local user edits it in place: typed characters (wchar_t, one UTF-16
// unit each, surrogates paired into one code point) and caret
// keys (unsigned long virtual keys) arrive through AddPoint, a double-click
// places the caret (SetClickPoint), and while the item is typed or edited
// (states 1 and 2) it draws its own caret line and a dotted edit frame and
// moves the thread's system caret along. Texts of other participants arrive
// as UTF-8 (std::string) or wide text (std::wstring) through SetPoints.
// A text holds at most 200 characters (line breaks included), typed or
// received: a longer received text keeps its first 200.
//
// Threads: the UI thread only, like every item; the system caret is the
// one of that thread.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_TEXT_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_TEXT_H_

#include <list>
#include <map>
#include <string>

#include "whiteboard/view/mivo_graphic_item.h"
#include "xplatform/mivowin/mivowin.h"

class MivoGraphicText : public MivoGraphicSinglePointBase {
 public:
  static constexpr size_t kMaxTextLength = 200;

  MivoGraphicText();
  // Destroys the thread's caret when this item made it and no item made
  // one since.
  ~MivoGraphicText() override;

  // More than one line, or a first line that is not empty.
  bool IsValid() const override;
  // Takes a point (the origin), a point vector (the origin becomes its last
  // element), a wide or UTF-8 text (replaces the lines), a character
  // (typed) or a virtual key (caret keys); true for each of these, false
  // for any other held type.
  bool AddPoint(const Poco::Any& value) override;
  // The same as AddPoint.
  void SetPoints(const Poco::Any& value) override;
  // Draws the lines and measures them; in states 1 and 2 also places a
  // pending click, the caret and the edit frame. A selected text draws no
  // frame of its own (the renderer frames the selection).
  void Draw(Gdiplus::Graphics& graphics, int dx, int dy) override;
  // In canvas units, from the sizes measured at the last draw.
  Gdiplus::RectF GetBounds() const override { return bounds_; }
  // Also the measured boxes, until the next draw measures them again.
  void ScaleBy(float ratio) override;
  bool HitTest(const Gdiplus::RectF& area) const override;

  // Creates and shows the system caret on `hwnd` (1 pixel wide, as high as
  // the font size, blinking every 250 ms).
  void ShowCaret(mw::HWND hwnd);
  // A double-click at `point` (view pixels) places the caret at the next
  // draw.
  void SetClickPoint(const Gdiplus::PointF& point);
  void SetBold(bool bold);
  void SetItalic(bool italic);
  // GDI+ style: 0 regular, 1 bold, 2 italic, 3 bold italic.
  int GetFontStyle() const { return font_style_; }
  // The lines joined by "\n"; two empty lines give the empty text.
  std::wstring GetText() const;
  std::string GetTextUtf8() const;

  // Whether the last text received was longer than a text holds, so the
  // lines hold only its first part.
  bool IsCut() const { return cut_; }

  const std::list<std::wstring>& GetLines() const { return lines_; }
  int GetCaretLine() const { return caret_line_; }
  int GetCaretColumn() const { return caret_column_; }

 protected:
  // The box `text` takes when drawn at `origin` with `font`; an empty text
  // is measured as "1", and a trailing space as "1" so that it takes room.
  static Gdiplus::RectF MeasureLine(Gdiplus::Graphics& graphics,
                                    const Gdiplus::GpFont* font,
                                    const std::wstring& text,
                                    const Gdiplus::PointF& origin);

 private:
  void AddOrigin(const Gdiplus::PointF& point);
  // Cuts at every "\n"; empty pieces are lines too. The caret is brought
  // back inside the new lines.
  void SplitLines(const std::wstring& text);
  void ClampCaret();
  // One typed UTF-16 unit (surrogates are paired across calls).
  void InsertChar(wchar_t unit);
  void MoveCaret(unsigned long key);
  std::wstring& CaretLine();
  // Top-left of line `index` when drawn at offset (dx, dy).
  Gdiplus::PointF LineOrigin(int index, int dx, int dy);
  void PlaceCaretFromClick(Gdiplus::Graphics& graphics,
                           const Gdiplus::GpFont* font, int dx, int dy);
  void DrawCaret(Gdiplus::Graphics& graphics,
                 const Gdiplus::GpFontFamily* family, int dx, int dy);
  void DrawEditFrame(Gdiplus::Graphics& graphics, int dx, int dy);
  void UpdateBounds();

  std::list<std::wstring> lines_{std::wstring()};
  std::map<int, Gdiplus::RectF> line_rects_;
  int caret_line_ = 0;
  int caret_column_ = 0;
  Gdiplus::RectF bounds_;
  bool bold_ = false;
  bool italic_ = false;
  int font_style_ = 0;
  bool cut_ = false;
  bool click_pending_ = false;
  Gdiplus::PointF click_point_;
  // The high surrogate typed last, waiting for its low one; 0 for none.
  uint32_t pending_high_surrogate_ = 0;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_GRAPHIC_TEXT_H_
