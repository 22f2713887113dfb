// Layout and scrolling of the page renderer; page images and painting are
// in mivo_page_render_images.cpp.
#include "whiteboard/docs/mivo_page_render.h"

#include <algorithm>
#include <cmath>

#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/view/mivo_rectf.h"
#include "xplatform/common/mivolog.h"

// Places the pages in one column of rectangles, sized from the visible rectangle and the zoom, and
// moves the visible rectangle over them. Scrolling, the wheel and zooming each work out a new
// rectangle from the scroll percents, zoom and drag offset, then hand it to SetVisibleRect, which
// lays out when needed and collects the visible virtual pages. The layout reads visible_ and
// zoom_, so both must be set before it runs. The scroll position is kept as percents, because the
// rectangle's origin also contains the zoom shift and the drag. Setting a document does not lay it
// out; a later call does.
#define PAGE_RENDER_LOG(...) \
  mivolog_write(1, MIVOLOG_NOTICE, "QueueRunner", __LINE__, __VA_ARGS__)

using Gdiplus::RectF;

namespace {

// A size the layout can place: finite and above 0 both ways.
bool Usable(float width, float height) {
  return std::isfinite(width) && std::isfinite(height) && width > 0 &&
         height > 0;
}

// A tall page: more than 2.2 times as high as wide.
bool IsTall(float width, float height) {
  const float ratio = height / width;
  return ratio > 2.2;
}

// A small first page gets a fixed size: 640 wide when wider than 1.6:1,
// else 400 high.
bool IsSmall(float width, float height) {
  return width <= 640 && height <= 400;
}
// Keeps the page's shape: 320 x 100 (3.2:1) becomes 640 x 200, and 300 x 200 (1.5:1) becomes 600 x
// 400.
std::pair<float, float> SmallPageSize(float width, float height) {
  if (width / height > 1.6f) return {640.0f, 640.0f / width * height};
  return {400.0f / height * width, 400.0f};
}

}  // namespace

MivoDocsRender::MivoDocsRender(uint64_t whiteboard_id)
    : whiteboard_id_(whiteboard_id) {}

void MivoDocsRender::SetDocument(std::shared_ptr<MivoDocsDocument> document) {
  if (!document) return;
  PAGE_RENDER_LOG("%s", "SetDocument");
  document_ = std::move(document);
  const int32_t count = document_->GetPageCount();
  // A negative count becomes 0 here, since the cast to unsigned would turn it into a huge page
  // count.
  page_count_ = count > 0 ? static_cast<uint32_t>(count) : 0;
}

bool MivoDocsRender::IsType(int32_t type) const {
  return document_ && document_->GetType() == type;
}

// A length of 800 at zoom 2 gives 0.5 * (1600 - 800) = 400. The division relies on zoom_ being
// above 0, which SetViewTransform ensures.
float MivoDocsRender::ZoomShift(float length) const {
  return 0.5f * (length * zoom_ - length * zoom_ / zoom_);
}

std::pair<float, float> MivoDocsRender::CalculatePageSize(int32_t index) {
  if (!document_) return {0.0f, 0.0f};
  const auto [w, h] = document_->GetPageSize(index);
  const float vw = visible_.Width;
  const float vh = visible_.Height;
  if (!IsType(1) && !IsType(16)) {
    // Fits the page to the zoomed view width and keeps its shape. A page width of 0 gives values
    // that are not finite, which the layout's Usable check drops.
    const float s = vw * zoom_ / w;
    return {w * s, h * s};
  }
  // A wide-format page that is proportionally higher than the view keeps its shape at full width:
  // 1600 x 1200 in a 1000 x 600 view at zoom 1 becomes 1000 x 750. Otherwise it would be squeezed
  // into the view's shape below.
  const bool large = w > 1440 && h / w > vh / vw;
  if (IsTall(w, h) || large) return {vw * zoom_, vw * zoom_ * h / w};
  if (index <= 1 && IsSmall(w, h)) {
    const auto [sw, sh] = SmallPageSize(w, h);
    return {sw * zoom_, sh * zoom_};
  }
  return {vw * zoom_, vh * zoom_};
}

MivoDocsRender::Layout MivoDocsRender::CalculateDocumentLayout() {
  PAGE_RENDER_LOG("%s", "CalculateDocumentLayout");
  Layout layout;
  if (!document_) {
    PAGE_RENDER_LOG("%s, docs not ready", "CalculateDocumentLayout");
    return layout;
  }
  const int32_t n = document_->GetPageCount();
  // Sizes are stored from 0 while page indexes start at 1, hence the i - 1 below.
  std::vector<std::pair<float, float>> sizes(n > 0 ? n : 0);
  for (int32_t i = 1; i <= n; ++i) {
    sizes[i - 1] = CalculatePageSize(i);
    const auto [w, h] = sizes[i - 1];
    if (Usable(w, h)) layout.width = std::max(layout.width, w);
  }
  float y = 0;
  for (int32_t i = 1; i <= n; ++i) {
    const auto [w, h] = sizes[i - 1];
    // A page that cannot be placed takes no room and gets no rectangle.
    if (!Usable(w, h)) continue;
    // Only a single page is centred vertically. A page 400 high in a view 600 high starts at y =
    // 100, and that margin also counts in the document height, which becomes 500.
    if (n == 1 && visible_.Height * zoom_ - h > 0) {
      y += 0.5f * (visible_.Height * zoom_ - h);
    }
    // Centred on the zoomed view, not on the widest page, so x is negative for a page wider than
    // that.
    const float x = 0.5f * (visible_.Width * zoom_ - w);
    layout.pages[i] = RectF(x, y, w, h);
    y += h;
  }
  layout.height = y;
  for (const auto& [index, page] : layout.pages) {
    const std::vector<int32_t> parts = document_->GetVirtualPages(index);
    if (parts.empty()) continue;
    const float k = static_cast<float>(parts.size());
    const bool across = document_->IsPageSplitAcross(index) != 0;
    // The parts share the page equally along one axis. A page at X = 0, 900 wide and split across
    // into 3 parts, gives parts 300 wide at 0, 300 and 600.
    float offset = across ? page.X : page.Y;
    for (int32_t number : parts) {
      virtual_page_rects_[number] =
          across ? RectF(offset, page.Y, page.Width / k, page.Height)
                 : RectF(page.X, offset, page.Width, page.Height / k);
      offset += across ? page.Width / k : page.Height / k;
    }
  }
  PAGE_RENDER_LOG("%s, width:%f, height:%f, zoom:%f", "CalculateDocumentLayout",
                  layout.width, layout.height, zoom_);
  doc_width_ = layout.width;
  doc_height_ = layout.height;
  return layout;
}

RectF MivoDocsRender::CalculateContentRect(float a, float b) {
  if (!document_) return RectF();
  const RectF whole(0, 0, a, b);
  if (!IsType(1) && !IsType(16)) return whole;
  const auto [w, h] = document_->GetPageSize(1);
  // A first page without a usable size has no shape to fit.
  if (!Usable(w, h)) return whole;
  // A large page is compared with the area's shape: the visible rectangle
  // is the result of the last call, and comparing with it would make
  // every other layout of a wide page answer the whole area.
  const bool large = w > 1440 && h / w > b / a;
  if (IsTall(w, h) || large) return whole;
  if (IsSmall(w, h)) {
    const auto [sw, sh] = SmallPageSize(w, h);
    return RectF(static_cast<float>(SaturatedTrunc(0.5f * (a - sw))),
                 static_cast<float>(SaturatedTrunc(0.5f * (b - sh))), sw, sh);
  }
  // The area is wider than the page, so height decides. A page of 800 x 600 in an area of 1000 x
  // 500 becomes about 666.7 wide at x = 166.7, and 499 high after the 1 is taken off.
  if (a / b > w / h) {
    return RectF(0.5f * (a - b * w / h), 0, b * w / h, b - 1);
  }
  // Here width decides: the same page in an area of 800 x 1000 is placed at y = 200, 800 wide and
  // 599 high.
  return RectF(0, static_cast<float>(SaturatedTrunc(0.5f * (b - a * h / w))),
               static_cast<float>(SaturatedTrunc(a)),
               static_cast<float>(SaturatedTrunc(a * h / w)) - 1);
}

void MivoDocsRender::UpdateVisibleRect(const RectF& rect) {
  SetVisibleRect(rect, false);
}

std::pair<float, float> MivoDocsRender::GetDocumentSize() {
  // A width of 0 stands for "not laid out yet"; later calls return the stored size.
  if (doc_width_ == 0) CalculateDocumentLayout();
  return {doc_width_, doc_height_};
}

void MivoDocsRender::SetVisibleRect(const RectF& rect, bool force) {
  const RectF old = visible_;
  // Stored before the layout, because CalculatePageSize reads the view size from visible_.
  visible_ = rect;
  // Compares whole pixels, so going from 800.2 to 800.9 wide keeps the present layout.
  if (SaturatedTrunc(rect.Width) != SaturatedTrunc(old.Width) ||
      SaturatedTrunc(rect.Height) != SaturatedTrunc(old.Height) || force) {
    CalculateDocumentLayout();
  }
  // Rebuilt on every call, since a move alone changes which parts are visible.
  visible_pages_.clear();
  for (const auto& [number, page] : virtual_page_rects_) {
    RectF part;
    if (RectFIntersect(page, visible_, &part)) visible_pages_[number] = part;
  }
}

void MivoDocsRender::UpdateCurrentPage(float v, bool clamp) {
  // Rounds to the nearest page: 10 pages at v = 0.26 give 3. Without the clamp, v = 1 gives 10.
  int32_t page = SaturatedTrunc(static_cast<float>(page_count_) * v + 0.5f);
  // The count is widened to a signed type so that a negative page does not compare as a large
  // unsigned number.
  if (clamp && page >= static_cast<int64_t>(page_count_)) {
    page = static_cast<int32_t>(page_count_) - 1;
  }
  current_page_ = page;
}

void MivoDocsRender::SetScrollPercent(float h, float v) {
  if (!std::isfinite(h) || !std::isfinite(v)) return;
  // Kept even without a document; SetViewTransform and the wheel start from these values.
  h_percent_ = h;
  v_percent_ = v;
  if (!document_) return;
  UpdateCurrentPage(v, false);
  const float w = visible_.Width;
  const float ht = visible_.Height;
  float sx = doc_width_ * h;
  if (w + sx > doc_width_) sx = doc_width_ - w;
  float sy = doc_height_ * v;
  // Stops the view at the document's end: height 3000, view 800 and v = 0.9 give 2200 rather than
  // 2700. The stored percent stays 0.9.
  if (ht + sy > doc_height_) sy = doc_height_ - ht;
  const float x = ZoomShift(w) - static_cast<float>(drag_x_) + sx;
  const float y = ZoomShift(ht) - static_cast<float>(drag_y_) + sy;
  SetVisibleRect(RectF(x, y, w, ht), false);
  SignalRedraw(whiteboard_id_);
}

void MivoDocsRender::GetScrollPercent(float* h, float* v) const {
  if (h != nullptr) *h = h_percent_;
  if (v != nullptr) *v = v_percent_;
}

void MivoDocsRender::FlipToPage(int32_t page) {
  // Page 3 of 12 gives 0.25. With a page count of 0 the quotient is not finite, and
  // SetScrollPercent ignores it.
  SetScrollPercent(0, static_cast<float>(page) /
                          static_cast<float>(page_count_));
}

void MivoDocsRender::SetViewTransform(float zoom, int32_t dx, int32_t dy) {
  if (!std::isfinite(zoom) || !(zoom > 0)) return;
  if (zoom == zoom_ && dx == drag_x_ && dy == drag_y_) return;
  // Saved before zoom_ changes, because doc_width_ and doc_height_ still belong to the old zoom. A
  // width of 2000 going from zoom 1 to 1.5 counts as 3000 below.
  const float old_zoom = zoom_;
  drag_x_ = dx;
  drag_y_ = dy;
  zoom_ = zoom;
  const float w = visible_.Width;
  const float ht = visible_.Height;
  // docW / old zoom * zoom: the document width at the new zoom, before the
  // layout runs.
  const float x =
      0.5f * (w * zoom - w * zoom / zoom) +
      static_cast<float>(SaturatedTrunc(doc_width_ / old_zoom * zoom *
                                            h_percent_ -
                                        static_cast<float>(dx)));
  const float y =
      0.5f * (ht * zoom - ht * zoom / zoom) +
      static_cast<float>(SaturatedTrunc(doc_height_ / old_zoom * zoom *
                                            v_percent_ -
                                        static_cast<float>(dy)));
  // Forced because the view size is unchanged, so SetVisibleRect would otherwise keep the page
  // rectangles of the old zoom.
  SetVisibleRect(RectF(x, y, w, ht), true);
}

void MivoDocsRender::Invalidate() { SignalRedraw(whiteboard_id_); }

void MivoDocsRender::OnMouseWheel(int delta) {
  if (!document_ || IsType(1)) return;
  // An empty document has nowhere to scroll (and v would divide by 0).
  if (!(doc_height_ > 0)) return;
  const float w = visible_.Width;
  const float ht = visible_.Height;
  float y = delta > 0 ? doc_height_ * v_percent_ - kWheelStep
                      : doc_height_ * v_percent_ + kWheelStep;
  // The end limit comes first and the limit at 0 second, so a document shorter than the view ends
  // at 0 instead of a negative position.
  if (ht + y > doc_height_) y = doc_height_ - ht;
  y = std::max(0.0f, y);
  v_percent_ = y / doc_height_;
  const float x =
      ZoomShift(w) - static_cast<float>(drag_x_) + doc_width_ * h_percent_;
  const float top = ZoomShift(ht) - static_cast<float>(drag_y_) + y;
  SetVisibleRect(RectF(x, top, w, ht), false);
  // Clamped, unlike in SetScrollPercent, so the wheel cannot move the current page up to the page
  // count.
  UpdateCurrentPage(v_percent_, true);
  SignalScrollChanged(h_percent_, v_percent_);
  SignalRedraw(whiteboard_id_);
}
