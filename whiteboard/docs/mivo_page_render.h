// The pages of a static document under a whiteboard's drawing: lays the
// pages out one below the other into one tall document, keeps the visible
// rectangle as the view scrolls and zooms, asks the documents manager for
// the images of the virtual pages it needs, keeps the page bitmaps it needs
// and frees the others, and paints them into the view's surface.
//
// Document coordinates are view pixels at the current zoom, with the
// origin at the top left of the laid-out document. W and H are the size of
// the visible rectangle, z the zoom, (dx, dy) the drag offset of the
// whiteboard renderer's zoomed view, h and v the scroll percents (fractions
// of the document size).
//
// Pages whose size is 0 or not finite get no rectangle: they are neither
// requested nor drawn, and take no room. Page requests at a rate that is
// not a finite number above 0 are not made, and a zoom that is not a
// finite number above 0 is ignored.
//
// Page requests: each goes to the controller's GetPageImage and its
// sequence number is kept as pending until TakePendingRequest claims the
// answer, a failure answers it or it lapses (kUnansweredMs). A new request
// for the same virtual page at the same rate (within kSameRate) drops the
// older pending entry, which the document library answers as replaced, and
// at most kMaxPendingRequests entries are kept, the oldest dropped first;
// an answer for a dropped entry is unclaimed, and the controller deletes
// it.
//
// Failed pages: a request answered with a failure, or left unanswered for
// kUnansweredMs, is asked for again by the renderer itself, kFirstRetryMs
// after the failure, each further failure of that page doubling the wait
// up to kLongestRetryMs; until its wait is over, and while a request for
// it is pending, a paint does not ask for the page. The view's timer
// (OnTimer) asks for the frame whose paint asks again, so a page that
// failed shows also while nothing else repaints the view, a page that
// keeps failing is asked for at most once a wait, and a page slower to
// render than the wait still arrives. A page that arrives, or is no longer
// wanted, starts afresh.
//
// Ownership: the renderer owns every bitmap it has stored; it deletes one
// when it evicts or replaces it, a bitmap handed to it that it does not
// want at once, and all that remain when it is destroyed.
//
// Threads: the UI thread only; the signals are single-threaded and nothing
// locks.
#ifndef MIVO_WHITEBOARD_DOCS_MIVO_PAGE_RENDER_H_
#define MIVO_WHITEBOARD_DOCS_MIVO_PAGE_RENDER_H_

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwgdi.h"
#include "xplatform/sigslot/sigslot.h"

class MivoDocsDocument;

class MivoDocsRender : public sigslot::has_slots<sigslot::single_threaded> {
 public:
  static constexpr size_t kMaxPendingRequests = 64;
  // Waits before a failed page is asked for again: the first, and the
  // longest that the doubling reaches.
  static constexpr int64_t kFirstRetryMs = 250;
  static constexpr int64_t kLongestRetryMs = 16000;
  // A page request unanswered this long counts as failed. Far beyond what
  // the document library takes to answer, also when it fetches the page
  // over a slow network: an ask in its place would drop the answer on its
  // way.
  static constexpr int64_t kUnansweredMs = 60000;
  static constexpr float kSameRate = 0.00001f;
  // Raster operation of the page copies (a source copy).
  static constexpr mw::DWORD kPageCopy = 0x00CC0024;
  // Distance of one wheel step, in document units.
  static constexpr float kWheelStep = 100.0f;

  // Where the pages lie after a layout: the document size and, by 1-based
  // page index, the rectangle of every page that got one.
  struct Layout {
    float width = 0;
    float height = 0;
    std::map<int32_t, Gdiplus::RectF> pages;
  };

  explicit MivoDocsRender(uint64_t whiteboard_id);
  // Deletes every cached bitmap.
  ~MivoDocsRender() override;
  MivoDocsRender(const MivoDocsRender&) = delete;
  MivoDocsRender& operator=(const MivoDocsRender&) = delete;

  // Asks the view to repaint (whiteboard id).
  sigslot::signal<sigslot::single_threaded, uint64_t> SignalRedraw;
  // The renderer scrolled by itself, on the mouse wheel (h, v).
  sigslot::signal<sigslot::single_threaded, float, float> SignalScrollChanged;

  // Null is ignored. Keeps the rectangles and bitmaps of the document shown
  // so far: the next layout replaces the rectangles of the numbers it lays
  // out.
  void SetDocument(std::shared_ptr<MivoDocsDocument> document);
  std::shared_ptr<MivoDocsDocument> GetDocument() const { return document_; }
  void SetFileId(std::string file_id) { file_id_ = std::move(file_id); }
  const std::string& GetFileId() const { return file_id_; }

  // Layout and scrolling.

  // Where the document module puts the view inside an available area of
  // that size (the first page's shape for slides and images, the whole
  // area otherwise).
  Gdiplus::RectF CalculateContentRect(float width, float height);
  // SetVisibleRect(rect, false).
  void UpdateVisibleRect(const Gdiplus::RectF& rect);
  // (docW, docH), laid out first while docW is 0.
  std::pair<float, float> GetDocumentSize();
  // Lays the pages out at the current visible size and zoom, stores the
  // document size and the virtual-page rectangles. Without a document:
  // size (0, 0) and nothing changes.
  Layout CalculateDocumentLayout();
  // Moves the visible rectangle to the percents and asks for a redraw;
  // the current page follows v (and may reach the page count). Percents
  // that are not finite are ignored.
  void SetScrollPercent(float h, float v);
  void GetScrollPercent(float* h, float* v) const;
  // 0-based: scrolls to the top of that page.
  void FlipToPage(int32_t page);
  int32_t GetCurrentPage() const { return current_page_; }
  // The whiteboard renderer's zoom and drag offset; lays out again when
  // either changed, without a redraw.
  void SetViewTransform(float zoom, int32_t dx, int32_t dy);
  void Invalidate();
  // Slot of the view's wheel signal (delta: multiples of 120, negative
  // toward the user): scrolls by kWheelStep, then reports and redraws.
  // Slides do not scroll on the wheel.
  void OnMouseWheel(int delta);
  // Sets the visible rectangle, lays out again when its whole-pixel size
  // changed or `force`, and finds the visible parts of the virtual pages.
  void SetVisibleRect(const Gdiplus::RectF& rect, bool force);
  // Displayed size of page `index` (1-based) at the current size and zoom.
  std::pair<float, float> CalculatePageSize(int32_t index);

  // Page images and painting.

  // Slot of the view's paint signal: requests what the visible pages need
  // and draws every visible virtual page whose bitmap is cached.
  void OnPaint(Gdiplus::Graphics& graphics, mw::HDC target);
  // Removes the first pending request with this number; whether there was
  // one.
  bool TakePendingRequest(uint32_t seq);
  // A claimed answer: stores the bitmap (taking it over), then redraws.
  void OnPageImage(int32_t virtual_page, mw::HBITMAP bitmap);
  // The request numbered `seq` failed: takes it from the pending requests
  // and, unless a newer request for its page is pending, holds the page
  // back for its next wait. Whether the request was this renderer's.
  bool OnPageImageFailed(uint32_t seq);
  // Slot of the view's timer signal: counts the requests unanswered for
  // kUnansweredMs as failed, then redraws when the wait of a failed page
  // that is still wanted, missing and not asked for is over; forgets the
  // failed pages no longer wanted or missing.
  void OnTimer();
  // When `visible_virtual_page` is visible, requests at `rate` every wanted
  // virtual page not cached at the current zoom or above.
  void RequestPages(int32_t visible_virtual_page, float rate);
  // The virtual pages worth keeping or fetching, ascending: a spreadsheet's
  // visible ones; otherwise those of the visible pages and of one page
  // before and after them.
  std::vector<int32_t> CollectWantedPages();
  // Evicts what is no longer wanted, then keeps `bitmap` under the number
  // at the current zoom (replacing and deleting an older one) when it is
  // wanted, or deletes it.
  void StorePageBitmap(int32_t virtual_page, mw::HBITMAP bitmap);

  // State, as the module and tests read it.
  float GetZoom() const { return zoom_; }
  Gdiplus::RectF GetVisibleRect() const { return visible_; }
  const std::map<int32_t, Gdiplus::RectF>& GetVirtualPageRects() const {
    return virtual_page_rects_;
  }
  const std::map<int32_t, Gdiplus::RectF>& GetVisibleVirtualPages() const {
    return visible_pages_;
  }
  // Pending sequence numbers, oldest first.
  std::vector<uint32_t> GetPendingRequests() const;
  // Cached virtual pages with the zoom each was stored at.
  std::map<int32_t, float> GetCachedPages() const;
  // The cached bitmap of a virtual page, null when none (still owned).
  mw::HBITMAP GetCachedBitmap(int32_t virtual_page) const;

 protected:
  // steady_clock time in nanoseconds, of every wait; tests step their own.
  virtual int64_t NowNs() const;

 private:
  struct PendingRequest {
    uint32_t seq;
    int32_t virtual_page;
    float rate;
    int64_t asked_ns;  // NowNs() when asked
  };
  struct CachedPage {
    mw::HBITMAP bitmap;
    float zoom;
  };
  // A page whose last answer failed.
  struct FailedPage {
    int failures = 0;
    // steady_clock time before which a paint asks for the page only when
    // `frame_asked`.
    int64_t next_ask_ns = 0;
    // The timer found the wait over and asked for the frame whose paint
    // asks for the page.
    bool frame_asked = false;
  };

  // Whether the document's type is `type`.
  bool IsType(int32_t type) const;
  // Half the growth of the view under the zoom along a side of `length`:
  // zooming keeps the view's centre.
  float ZoomShift(float length) const;
  void UpdateCurrentPage(float v, bool clamp);
  // Draws the visible part of a virtual page from its cached bitmap.
  void PaintPage(mw::HDC target, mw::HDC memory, mw::HGDIOBJ* stock,
                 int32_t number);
  void AddPending(uint32_t seq, int32_t virtual_page, float rate);
  // Whether a request for `virtual_page` is pending.
  bool Asked(int32_t virtual_page) const;
  // Whether `virtual_page` has no bitmap at the current zoom or above.
  bool Missing(int32_t virtual_page) const;
  // Wait after `failures` failures in a row.
  static int64_t RetryWaitNs(int failures);

  float zoom_ = 1.0f;
  int32_t drag_x_ = 0;
  int32_t drag_y_ = 0;
  uint32_t page_count_ = 0;
  int32_t current_page_ = 0;
  std::shared_ptr<MivoDocsDocument> document_;
  std::list<PendingRequest> pending_;
  float h_percent_ = 0;
  float v_percent_ = 0;
  std::map<int32_t, CachedPage> cache_;
  std::map<int32_t, FailedPage> failed_;
  std::map<int32_t, Gdiplus::RectF> visible_pages_;
  float doc_width_ = 0;
  float doc_height_ = 0;
  std::map<int32_t, Gdiplus::RectF> virtual_page_rects_;
  Gdiplus::RectF visible_;
  uint64_t whiteboard_id_;
  std::string file_id_;
};

#endif  // MIVO_WHITEBOARD_DOCS_MIVO_PAGE_RENDER_H_
