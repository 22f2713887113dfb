/*
 * Keeps the pages of a document and the drawing above them at one scroll position and zoom, in
 * every view that shows the board. Each view has a pair of renderers, one for pages and one for
 * drawing, made and dropped together; the first view uses the board's own pair. Scrolls, flips and
 * wheel signals end in the stored percents, which are then pushed to every pair and reported to
 * the controller. Zoom goes to the drawing renderers first and reaches the page renderers through
 * the view offset signal.
 */
#include "whiteboard/view/mivo_module_docs.h"

#include <cmath>
#include <cstring>

#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_whiteboard_render.h"
#include "whiteboard/view/mivo_whiteboard_services.h"

MivoModuleDocs::MivoModuleDocs(uint64_t whiteboard_id,
                               const mivo_whiteboard_view_model& model)
    : MivoModule(whiteboard_id, model) {
  module_kind_ = MIVO_MODULE_DOCUMENT;
  docs_ = std::make_shared<MivoDocsRender>(whiteboard_id);
  // The file id may fill its whole array with no terminating zero, so its length is bounded here;
  // building the string from the bare pointer could read past the array.
  const void* end = std::memchr(model_.file_id, 0, sizeof(model_.file_id));
  docs_->SetFileId(std::string(
      model_.file_id, end == nullptr ? sizeof(model_.file_id)
                                     : static_cast<const char*>(end) -
                                           model_.file_id));
  // The base has_slots disconnects these when the module is destroyed, so a renderer still held
  // elsewhere through a shared pointer does not call a module that is gone.
  docs_->SignalScrollChanged.connect(this, &MivoModuleDocs::OnDocsScrolled);
  render_->SignalViewOffset.connect(this, &MivoModuleDocs::OnViewOffset);
  paging_mode_ = MIVO_PAGING_VERTICAL;
}

MivoModuleDocs::~MivoModuleDocs() = default;

std::shared_ptr<MivoDocsRender> MivoModuleDocs::GetViewDocsRender(
    mw::HWND view) {
  // Asking for the whiteboard renderer comes first because it also settles whose view this is: it
  // may claim the board's own renderer for the view, and the page renderer must be of the same
  // pair.
  if (GetViewRender(view) == render_) return docs_;
  std::shared_ptr<MivoDocsRender>& docs = view_docs_[view];
  if (!docs) {
    docs = std::make_shared<MivoDocsRender>(whiteboard_id_);
    docs->SetFileId(docs_->GetFileId());
    // A view may open after the document was attached, so its renderer takes the document here;
    // one attached later arrives through SetDocument, which goes to every page renderer.
    docs->SetDocument(docs_->GetDocument());
    docs->SignalScrollChanged.connect(this, &MivoModuleDocs::OnDocsScrolled);
    GetViewRender(view)->SignalViewOffset.connect(
        this, &MivoModuleDocs::OnViewOffset);
  }
  return docs;
}

void MivoModuleDocs::LetGoOfView(mw::HWND view) {
  // Both halves of the pair go in one call. For the view that drew with the board's own pair there
  // is nothing to erase here: docs_ stays and serves the next view that claims render_.
  view_docs_.erase(view);
  MivoModule::LetGoOfView(view);
}

bool MivoModuleDocs::ClaimPageImage(uint32_t seq, int32_t virtual_page,
                                    mw::HBITMAP bitmap) {
  bool claimed = false;
  ForEachDocsRender([&](MivoDocsRender& docs) {
    // The loop cannot be left early, so the flag makes the remaining renderers pass; the bitmap is
    // handed over once and must not get a second owner.
    if (claimed || !docs.TakePendingRequest(seq)) return;
    claimed = true;
    docs.OnPageImage(virtual_page, bitmap);
  });
  return claimed;
}

bool MivoModuleDocs::ClaimPageFailure(uint32_t seq) {
  bool claimed = false;
  ForEachDocsRender([&](MivoDocsRender& docs) {
    if (!claimed) claimed = docs.OnPageImageFailed(seq);
  });
  return claimed;
}

void MivoModuleDocs::ForEachDocsRender(
    const std::function<void(MivoDocsRender&)>& apply) {
  // The callback must not add or drop views: erasing the entry being visited would invalidate the
  // loop's iterator.
  apply(*docs_);
  for (const auto& [view, docs] : view_docs_) apply(*docs);
}

Gdiplus::RectF MivoModuleDocs::Layout(mw::HWND view, mw::HWND parent) {
  const std::shared_ptr<MivoWhiteboardRender> render = GetViewRender(view);
  const std::shared_ptr<MivoDocsRender> docs = GetViewDocsRender(view);
  render->LoadCurrentGraphics();
  const Gdiplus::RectF r = WindowRectF(parent);
  parent_origin_ = Gdiplus::PointF(r.X, r.Y);
  const Gdiplus::RectF c = docs->CalculateContentRect(r.Width, r.Height);
  docs->UpdateVisibleRect(Gdiplus::RectF(0, 0, c.Width, c.Height));
  const auto [dw, dh] = docs->GetDocumentSize();
  // The visible part of the document shrinks as the zoom grows: at scale 2, s is 0.5, and a
  // document of 800 by 600 shows 400 by 300 of its units.
  const float s = static_cast<float>(1.0 / static_cast<double>(scale_));
  render->SetLayout(c, Gdiplus::RectF(0, 0, dw * s, dh * s), false);
  // Percents stored by SetScrollState, which moves nothing itself, take effect here.
  docs->SetScrollPercent(h_percent_, v_percent_);
  render->SetScrollPercent(h_percent_, v_percent_);
  docs->Invalidate();
  render->LoadCurrentGraphics();
  mw::POINT top_left{SaturatedTrunc(c.X), SaturatedTrunc(c.Y)};
  mw::POINT bottom_right{SaturatedTrunc(c.X + c.Width),
                         SaturatedTrunc(c.Y + c.Height)};
  mw::ClientToScreen(parent, &top_left);
  mw::ClientToScreen(parent, &bottom_right);
  view_origin_ = Gdiplus::PointF(static_cast<float>(top_left.x),
                                 static_cast<float>(top_left.y));
  // Must follow both origin assignments, since it copies the members as they are now;
  // GetViewPosition later measures the parent's move from this copy.
  RememberPlace(view);
  return Gdiplus::RectF(
      static_cast<float>(top_left.x), static_cast<float>(top_left.y),
      static_cast<float>(bottom_right.x - top_left.x),
      static_cast<float>(bottom_right.y - top_left.y));
}

void MivoModuleDocs::SetScrollState(float h, float v, int) {
  if (!std::isfinite(h) || !std::isfinite(v)) return;
  h_percent_ = h;
  v_percent_ = v;
}

void MivoModuleDocs::Scroll(float h, float v, int, bool local) {
  // A NaN never equals itself, so it would pass the unchanged test below each time, be stored and
  // be reported.
  if (!std::isfinite(h) || !std::isfinite(v)) return;
  if (h == h_percent_ && v == v_percent_) return;
  h_percent_ = h;
  v_percent_ = v;
  ForEachDocsRender(
      [h, v](MivoDocsRender& docs) { docs.SetScrollPercent(h, v); });
  ForEachRender(
      [h, v](MivoWhiteboardRender& render) { render.SetScrollPercent(h, v); });
  MivoGetWhiteboardController().OnViewWindowScroll(whiteboard_id_, local);
}

void MivoModuleDocs::GetScrollPercent(float* h, float* v) {
  if (h != nullptr) *h = h_percent_;
  if (v != nullptr) *v = v_percent_;
}

void MivoModuleDocs::SetScaleFactor(float factor) {
  // Zero has to be kept out because Layout divides by the scale.
  if (!std::isfinite(factor) || !(factor > 0) || factor == scale_) return;
  // Stored before the renderers are told, because OnViewOffset reads it when they signal.
  scale_ = factor;
  // The whiteboard renderers reset their view offsets and signal them,
  // which hands the new scale to the page renderers (OnViewOffset).
  ForEachRender(
      [factor](MivoWhiteboardRender& render) { render.SetScale(factor); });
}

int32_t MivoModuleDocs::GetCurrentPage() {
  const int32_t page = docs_->GetCurrentPage();
  // The page renderer's answer can lie past the count: page 12 of 10 gives 9, and a count of 0
  // gives page 0.
  if (page >= page_count_) return page_count_ > 0 ? page_count_ - 1 : 0;
  return page < 0 ? 0 : page;
}

void MivoModuleDocs::NextPage() {
  const int32_t c = GetCurrentPage();
  // The subtraction is done in 64 bits because the count comes from the record unchecked, and the
  // lowest 32-bit value minus 1 would overflow. A count of 0 compares 0 with -1 and does not flip.
  if (c < int64_t{page_count_} - 1) FlipToPage(c + 1);
}

void MivoModuleDocs::PreviousPage() {
  const int32_t c = GetCurrentPage();
  if (c > 0) FlipToPage(c - 1);
}

void MivoModuleDocs::FlipToPage(int32_t page) {
  if (page == GetCurrentPage() || page < 0 || page >= page_count_) return;
  docs_->FlipToPage(page);
  // The page renderer turns the page into a scroll position, so the percents are read back from
  // it, and the other renderers are then moved to the same place.
  docs_->GetScrollPercent(&h_percent_, &v_percent_);
  const float h = h_percent_, v = v_percent_;
  for (const auto& [view, docs] : view_docs_) docs->SetScrollPercent(h, v);
  ForEachRender(
      [h, v](MivoWhiteboardRender& render) { render.SetScrollPercent(h, v); });
  MivoGetWhiteboardController().OnViewWindowScroll(whiteboard_id_, true);
}

bool MivoModuleDocs::IsLoaded() { return docs_->GetDocument() != nullptr; }

void MivoModuleDocs::SetDocument(std::shared_ptr<MivoDocsDocument> document) {
  if (!document) return;
  ForEachDocsRender(
      [&document](MivoDocsRender& docs) { docs.SetDocument(document); });
  // The member and the record's copy change together, so that GetPageCount and readers of
  // GetViewModel agree. The document's count replaces the one the record came with.
  page_count_ = document->GetPageCount();
  model_.page_count = page_count_;
}

std::shared_ptr<MivoDocsDocument> MivoModuleDocs::GetDocument() {
  return docs_->GetDocument();
}

// Unlike Scroll, this has no test for unchanged percents: each signal is passed on and reported.
void MivoModuleDocs::OnDocsScrolled(float h, float v) {
  h_percent_ = h;
  v_percent_ = v;
  // The page renderer that scrolled is there already.
  ForEachDocsRender(
      [h, v](MivoDocsRender& docs) { docs.SetScrollPercent(h, v); });
  ForEachRender(
      [h, v](MivoWhiteboardRender& render) { render.SetScrollPercent(h, v); });
  MivoGetWhiteboardController().OnViewWindowScroll(whiteboard_id_, true);
}

void MivoModuleDocs::OnViewOffset(int, int) {
  // The signal does not say whose: every pair takes its own offset, as
  // the whiteboard renderer signals it.
  auto follow = [this](MivoDocsRender& docs,
                       const MivoWhiteboardRender& render) {
    docs.SetViewTransform(scale_, SaturatedTrunc(render.GetPan().X),
                          SaturatedTrunc(render.GetPan().Y));
  };
  follow(*docs_, *render_);
  for (const auto& [view, docs] : view_docs_) {
    // Looked up with find because indexing would insert a null renderer for a missing view, and
    // ForEachRender dereferences every entry.
    const auto render = view_renders_.find(view);
    if (render != view_renders_.end()) follow(*docs, *render->second);
  }
}
