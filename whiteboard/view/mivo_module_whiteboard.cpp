/*
 * Fits one page of the board into the parent window and expresses the current page as a scroll
 * fraction of the whole content. Layout picks the paging axis, and the page methods then read and
 * write the fraction of that axis, so no page number is stored here. Scroll and FlipToPage push
 * new fractions to the renderers and then tell the controller, while SetScrollState only stores
 * them for the next Layout to hand over.
 */
#include "whiteboard/view/mivo_module_whiteboard.h"

#include <algorithm>
#include <cmath>

#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "whiteboard/view/mivo_whiteboard_services.h"

MivoModuleWhiteBoard::MivoModuleWhiteBoard(
    uint64_t whiteboard_id, const mivo_whiteboard_view_model& model)
    : MivoModule(whiteboard_id, model) {}

MivoModuleWhiteBoard::~MivoModuleWhiteBoard() = default;

Gdiplus::RectF MivoModuleWhiteBoard::Layout(mw::HWND view, mw::HWND parent) {
  const Gdiplus::RectF r = WindowRectF(parent);
  const float aw = static_cast<float>(static_cast<uint32_t>(model_.aspect_width));
  const float ah =
      static_cast<float>(static_cast<uint32_t>(model_.aspect_height));
  const float n = static_cast<float>(model_.page_count);
  // Every ratio below divides by these; without them there is no page to
  // fit, and the view stays where the last layout put it.
  if (!(r.Width > 0) || !(r.Height > 0) || !(n > 0) || !(aw > 0) ||
      !(ah > 0)) {
    return last_layout_;
  }
  parent_origin_ = Gdiplus::PointF(r.X, r.Y);
  // Which arrangement of the pages matches the parent's shape better.
  const float aspect = aw / ah;
  // Compares parent width to height, in pages, with the record's aspect. For a 1600 x 900 parent
  // and four pages in 1600 x 3600, across is about 66667 and down is 0, so pages stack; a tie
  // stacks too.
  const float across = std::fabs((r.Width * n / r.Height - aspect) * 10000.0f);
  const float down = std::fabs((r.Width / (r.Height * n) - aspect) * 10000.0f);
  float pw, ph;
  if (down > across) {
    paging_mode_ = MIVO_PAGING_HORIZONTAL;
    pw = aw / n;
    ph = ah;
  } else {
    paging_mode_ = MIVO_PAGING_VERTICAL;
    pw = aw;
    ph = ah / n;
  }
  // One page letterboxed into the parent, centred along the free axis.
  float left, top, width, height;
  // A parent wider than the page leaves free space at the sides: a 1600 x 900 page in 2000 x 900
  // stays 1600 wide and starts 200 in.
  if (r.Width / r.Height > pw / ph) {
    height = r.Height;
    width = static_cast<float>(SaturatedTrunc(pw * r.Height / ph));
    top = r.Y;
    left = (r.Width - width) * 0.5f + r.X;
  } else {
    left = r.X;
    width = r.Width;
    height = static_cast<float>(SaturatedTrunc(ph * r.Width / pw));
    top = (r.Height - height) * 0.5f + r.Y;
  }
  const bool across_pages = paging_mode_ == MIVO_PAGING_HORIZONTAL;
  // Built from the truncated page size, so page k starts exactly k views along the content.
  const Gdiplus::RectF content(0, 0, across_pages ? n * width : width,
                               across_pages ? height : n * height);
  last_layout_ = Gdiplus::RectF(left, top, width, height);
  const std::shared_ptr<MivoWhiteboardRender> render = GetViewRender(view);
  render->SetLayout(last_layout_, content, false);
  view_origin_ = Gdiplus::PointF(left, top);
  RememberPlace(view);
  render->SetScrollPercent(h_percent_, v_percent_);
  render->LoadCurrentGraphics();
  return last_layout_;
}

void MivoModuleWhiteBoard::SetScrollState(float h, float v, int) {
  if (!std::isfinite(h) || !std::isfinite(v)) return;
  h_percent_ = h;
  v_percent_ = v;
}

void MivoModuleWhiteBoard::Scroll(float h, float v, int, bool local) {
  if (!std::isfinite(h) || !std::isfinite(v)) return;
  // A repeated position ends here, without a second report to the controller.
  if (h == h_percent_ && v == v_percent_) return;
  h_percent_ = h;
  v_percent_ = v;
  ForEachRender(
      [h, v](MivoWhiteboardRender& render) { render.SetScrollPercent(h, v); });
  MivoGetWhiteboardController().OnViewWindowScroll(whiteboard_id_, local);
}

void MivoModuleWhiteBoard::GetScrollPercent(float* h, float* v) {
  if (h != nullptr) *h = h_percent_;
  if (v != nullptr) *v = v_percent_;
}

void MivoModuleWhiteBoard::SetScaleFactor(float factor) {
  // The renderer divides by the scale.
  if (!std::isfinite(factor) || factor <= 0 || factor == scale_) return;
  scale_ = factor;
  ForEachRender(
      [factor](MivoWhiteboardRender& render) { render.SetScale(factor); });
}

int32_t MivoModuleWhiteBoard::GetCurrentPage() {
  const float p =
      paging_mode_ == MIVO_PAGING_HORIZONTAL ? h_percent_ : v_percent_;
  // Rounds to the nearest page: with four pages, 0.3 gives 1.7 and so page 1, while 0.4 gives 2.1
  // and so page 2.
  const int32_t page =
      SaturatedTrunc(static_cast<float>(page_count_) * p + 0.5f);
  // The last page's scroll position is below 1: a position past it still
  // shows the last page.
  return std::clamp(page, 0, page_count_ > 0 ? page_count_ - 1 : 0);
}

void MivoModuleWhiteBoard::NextPage() {
  const int32_t c = GetCurrentPage();
  // Widened so that the subtraction cannot overflow; with no pages, 0 < -1 fails and nothing
  // moves.
  if (c < int64_t{page_count_} - 1) FlipToPage(c + 1);
}

void MivoModuleWhiteBoard::PreviousPage() {
  const int32_t c = GetCurrentPage();
  if (c > 0) FlipToPage(c - 1);
}

void MivoModuleWhiteBoard::FlipToPage(int32_t page) {
  // Being nearest to the page already counts as being on it, so a partial offset is kept. The
  // range test also rules out a zero divisor below.
  if (page == GetCurrentPage() || page < 0 || page >= page_count_) return;
  const float p = static_cast<float>(page) / static_cast<float>(page_count_);
  if (paging_mode_ == MIVO_PAGING_HORIZONTAL) {
    h_percent_ = p;
  } else {
    v_percent_ = p;
  }
  ForEachRender([this](MivoWhiteboardRender& render) {
    render.SetScrollPercent(h_percent_, v_percent_);
  });
  MivoGetWhiteboardController().OnViewWindowScroll(whiteboard_id_, true);
}
