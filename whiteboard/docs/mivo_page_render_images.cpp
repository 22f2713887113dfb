// Page images of the page renderer: requests, answers, the bitmap cache and
// painting.
#include <algorithm>
#include <chrono>
#include <cmath>

#include "whiteboard/docs/mivo_docs_document.h"
#include "whiteboard/docs/mivo_growing_wait.h"
#include "whiteboard/docs/mivo_page_render.h"
#include "whiteboard/view/mivo_rectf.h"
#include "whiteboard/view/mivo_whiteboard_services.h"

using Gdiplus::RectF;

namespace {

// A pixel edge: the nearest whole pixel, held within int.
int RoundedEdge(double v) { return SaturatedTrunc(std::floor(v + 0.5)); }

// The pixels from edge `from` to edge `to`, held within int.
int Span(int from, int to) {
  return SaturatedTrunc(static_cast<double>(to) - static_cast<double>(from));
}

}  // namespace

MivoDocsRender::~MivoDocsRender() {
  for (auto& [number, page] : cache_) {
    if (page.bitmap != nullptr) mw::DeleteObject(page.bitmap);
  }
}

std::vector<int32_t> MivoDocsRender::CollectWantedPages() {
  std::vector<int32_t> wanted;
  if (!document_) return wanted;
  if (IsType(4)) {
    for (const auto& entry : visible_pages_) wanted.push_back(entry.first);
  } else {
    bool any = false;
    int32_t lowest = 0;
    int32_t highest = 0;
    for (const auto& entry : visible_pages_) {
      const int32_t p = document_->GetPageOfVirtualPage(entry.first);
      lowest = any ? std::min(lowest, p) : p;
      highest = any ? std::max(highest, p) : p;
      any = true;
    }
    // Nothing visible: first 1, last 0, nothing wanted.
    const int32_t first = any ? std::max(1, lowest - 1) : 1;
    const int32_t last =
        any ? std::min(document_->GetPageCount(), highest + 1) : 0;
    for (int32_t index = first; index <= last; ++index) {
      const std::vector<int32_t> parts = document_->GetVirtualPages(index);
      wanted.insert(wanted.end(), parts.begin(), parts.end());
    }
  }
  std::sort(wanted.begin(), wanted.end());
  wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
  // A virtual page the layout could not place is never drawn: neither
  // fetched nor kept.
  wanted.erase(std::remove_if(wanted.begin(), wanted.end(),
                              [this](int32_t number) {
                                const auto it =
                                    virtual_page_rects_.find(number);
                                return it == virtual_page_rects_.end() ||
                                       !(it->second.Width > 0) ||
                                       !(it->second.Height > 0);
                              }),
               wanted.end());
  return wanted;
}

void MivoDocsRender::AddPending(uint32_t seq, int32_t virtual_page,
                                float rate) {
  // The document library cancels the older request for the same page and
  // rate without answering it, so its entry would never be claimed.
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->virtual_page == virtual_page &&
        std::fabs(it->rate - rate) <= kSameRate) {
      pending_.erase(it);
      break;
    }
  }
  pending_.push_back({seq, virtual_page, rate, NowNs()});
  while (pending_.size() > kMaxPendingRequests) pending_.pop_front();
}

int64_t MivoDocsRender::NowNs() const {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

int64_t MivoDocsRender::RetryWaitNs(int failures) {
  return MivoGrowingWaitMs(failures, kFirstRetryMs, kLongestRetryMs) * 1000000;
}

bool MivoDocsRender::Asked(int32_t virtual_page) const {
  return std::any_of(pending_.begin(), pending_.end(),
                     [virtual_page](const PendingRequest& p) {
                       return p.virtual_page == virtual_page;
                     });
}

bool MivoDocsRender::Missing(int32_t virtual_page) const {
  const auto cached = cache_.find(virtual_page);
  return cached == cache_.end() || cached->second.zoom < zoom_;
}

void MivoDocsRender::RequestPages(int32_t visible_virtual_page, float rate) {
  if (visible_pages_.count(visible_virtual_page) == 0) return;
  if (!std::isfinite(rate) || !(rate > 0)) return;
  MivoWhiteboardController& controller = MivoGetWhiteboardController();
  const int64_t now = NowNs();
  for (int32_t wanted : CollectWantedPages()) {
    if (!Missing(wanted)) continue;
    const auto failed = failed_.find(wanted);
    if (failed != failed_.end()) {
      // Every frame would ask a page that keeps failing again: it waits.
      // While it is asked already it waits for that answer: a new ask
      // would take the place of the one under way (AddPending), and a page
      // slower to come than the wait would never be taken.
      FailedPage& page = failed->second;
      if (Asked(wanted)) continue;
      if (!page.frame_asked && now < page.next_ask_ns) continue;
      page.frame_asked = false;
      page.next_ask_ns = now + RetryWaitNs(page.failures);
    }
    const uint32_t seq = controller.GetPageImage(file_id_, wanted, rate);
    AddPending(seq, wanted, rate);
  }
}

bool MivoDocsRender::TakePendingRequest(uint32_t seq) {
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->seq == seq) {
      pending_.erase(it);
      return true;
    }
  }
  return false;
}

void MivoDocsRender::OnPageImage(int32_t virtual_page, mw::HBITMAP bitmap) {
  StorePageBitmap(virtual_page, bitmap);
  SignalRedraw(whiteboard_id_);
}

bool MivoDocsRender::OnPageImageFailed(uint32_t seq) {
  const auto request =
      std::find_if(pending_.begin(), pending_.end(),
                   [seq](const PendingRequest& p) { return p.seq == seq; });
  if (request == pending_.end()) return false;
  const int32_t virtual_page = request->virtual_page;
  const auto newer = pending_.erase(request);
  // A newer request's answer speaks for the page.
  const bool answered_later = std::any_of(
      newer, pending_.end(), [virtual_page](const PendingRequest& p) {
        return p.virtual_page == virtual_page;
      });
  if (answered_later || !Missing(virtual_page)) return true;
  FailedPage& page = failed_[virtual_page];
  // Held below the count at which the wait stops growing.
  page.failures = std::min(page.failures + 1, 64);
  page.next_ask_ns = NowNs() + RetryWaitNs(page.failures);
  page.frame_asked = false;
  return true;
}

void MivoDocsRender::OnTimer() {
  if (failed_.empty() && pending_.empty()) return;
  const int64_t now = NowNs();
  // A request unanswered for too long counts as failed, oldest first: the
  // page is then asked for again after its wait rather than left blank
  // should its answer never come.
  std::vector<uint32_t> lapsed;
  for (const PendingRequest& p : pending_) {
    if (now - p.asked_ns >= kUnansweredMs * 1000000) lapsed.push_back(p.seq);
  }
  for (uint32_t seq : lapsed) OnPageImageFailed(seq);
  if (failed_.empty()) return;
  const std::vector<int32_t> wanted = CollectWantedPages();
  bool redraw = false;
  for (auto it = failed_.begin(); it != failed_.end();) {
    if (!std::binary_search(wanted.begin(), wanted.end(), it->first) ||
        !Missing(it->first)) {
      it = failed_.erase(it);
      continue;
    }
    FailedPage& page = it->second;
    if (!page.frame_asked && !Asked(it->first) && now >= page.next_ask_ns) {
      // One frame a wait: should its paint not ask, the timer asks for
      // another only after the next wait.
      page.frame_asked = true;
      page.next_ask_ns = now + RetryWaitNs(page.failures);
      redraw = true;
    }
    ++it;
  }
  if (redraw) SignalRedraw(whiteboard_id_);
}

void MivoDocsRender::StorePageBitmap(int32_t virtual_page,
                                     mw::HBITMAP bitmap) {
  const std::vector<int32_t> wanted = CollectWantedPages();
  const auto is_wanted = [&wanted](int32_t number) {
    return std::binary_search(wanted.begin(), wanted.end(), number);
  };
  for (auto it = cache_.begin(); it != cache_.end();) {
    if (is_wanted(it->first)) {
      ++it;
      continue;
    }
    if (it->second.bitmap != nullptr) mw::DeleteObject(it->second.bitmap);
    it = cache_.erase(it);
  }
  if (!is_wanted(virtual_page)) {
    if (bitmap != nullptr) mw::DeleteObject(bitmap);
    return;
  }
  failed_.erase(virtual_page);
  const auto old = cache_.find(virtual_page);
  if (old != cache_.end()) {
    if (old->second.bitmap != nullptr && old->second.bitmap != bitmap) {
      mw::DeleteObject(old->second.bitmap);
    }
    old->second = {bitmap, zoom_};
  } else {
    cache_[virtual_page] = {bitmap, zoom_};
  }
}

void MivoDocsRender::OnPaint(Gdiplus::Graphics&, mw::HDC target) {
  if (!document_) return;
  mw::HDC screen = mw::GetDC(nullptr);
  mw::HDC memory = mw::CreateCompatibleDC(screen);
  mw::SetStretchBltMode(target, mw::HALFTONE);
  mw::HGDIOBJ stock = nullptr;
  for (const auto& entry : visible_pages_) {
    PaintPage(target, memory, &stock, entry.first);
  }
  // The cached bitmap selected last goes back to being selected nowhere.
  if (stock != nullptr) mw::SelectObject(memory, stock);
  mw::DeleteDC(memory);
  mw::ReleaseDC(nullptr, screen);
}

void MivoDocsRender::PaintPage(mw::HDC target, mw::HDC memory,
                               mw::HGDIOBJ* stock, int32_t number) {
  const RectF rect = virtual_page_rects_[number];
  const float model_width = document_->GetVirtualPageSize(number).first;
  RequestPages(number, rect.Width / model_width);
  // Looked up after the requests: an answer may have arrived meanwhile.
  const auto cached = cache_.find(number);
  if (cached == cache_.end() || cached->second.bitmap == nullptr) return;
  mw::HBITMAP bitmap = cached->second.bitmap;
  mw::HGDIOBJ previous = mw::SelectObject(memory, bitmap);
  if (*stock == nullptr) *stock = previous;
  // The page's part in the view, from the float rectangles: the visible
  // part kept per page is cut to whole document pixels, which at a fractional scroll stop short of
  // the view's last row. Each edge is then rounded on its own, so that
  // pages that meet in the layout meet on the screen and the page at the
  // view's edge reaches it.
  const double left = std::max<double>(rect.X, visible_.X);
  const double top = std::max<double>(rect.Y, visible_.Y);
  const double right = std::min<double>(static_cast<double>(rect.X) + rect.Width,
                                        static_cast<double>(visible_.X) +
                                            visible_.Width);
  const double bottom = std::min<double>(
      static_cast<double>(rect.Y) + rect.Height,
      static_cast<double>(visible_.Y) + visible_.Height);
  if (!(right > left) || !(bottom > top)) return;
  // Source pixels per layout pixel: a bitmap rendered at another scale
  // than the page is laid out now is stretched.
  double scale = 1;
  mw::BITMAP info{};
  if (mw::GetObjectW(bitmap, sizeof(info), &info) != 0 &&
      static_cast<float>(info.bmWidth) != rect.Width) {
    scale = static_cast<double>(info.bmWidth) / rect.Width;
  }
  const int dx = RoundedEdge(left - visible_.X);
  const int dy = RoundedEdge(top - visible_.Y);
  const int src_x = RoundedEdge((left - rect.X) * scale);
  const int src_y = RoundedEdge((top - rect.Y) * scale);
  mw::StretchBlt(target, dx, dy, Span(dx, RoundedEdge(right - visible_.X)),
                 Span(dy, RoundedEdge(bottom - visible_.Y)), memory, src_x,
                 src_y, Span(src_x, RoundedEdge((right - rect.X) * scale)),
                 Span(src_y, RoundedEdge((bottom - rect.Y) * scale)),
                 kPageCopy);
}

std::vector<uint32_t> MivoDocsRender::GetPendingRequests() const {
  std::vector<uint32_t> out;
  for (const PendingRequest& p : pending_) out.push_back(p.seq);
  return out;
}

std::map<int32_t, float> MivoDocsRender::GetCachedPages() const {
  std::map<int32_t, float> out;
  for (const auto& [number, page] : cache_) out[number] = page.zoom;
  return out;
}

mw::HBITMAP MivoDocsRender::GetCachedBitmap(int32_t virtual_page) const {
  const auto it = cache_.find(virtual_page);
  return it == cache_.end() ? nullptr : it->second.bitmap;
}
