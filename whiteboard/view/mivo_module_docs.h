// The board of a static document: the document's pages, laid out and
// painted by its page renderer (MivoDocsRender), under the whiteboard
// drawing. The module keeps both renderers at one scroll position and
// zoom: the page renderer knows the current page, the module stores the
// percents.
//
// The current page that the module answers (and so every page the
// application hears) is the page renderer's, limited to 0 .. page count - 1;
// paging and flips compare against it. Scroll percents that are not finite
// and scales that are not finite numbers above 0 are ignored.
//
// A view showing this module connects, before the connections every module
// gets, its paint and wheel signals to its page renderer
// (GetViewDocsRender) and the page renderer's SignalRedraw to its repaint,
// so the pages paint below the drawing.
//
// Threads: as MivoModule.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_MODULE_DOCS_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_MODULE_DOCS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "whiteboard/view/mivo_module.h"
#include "xplatform/sigslot/sigslot.h"

class MivoDocsRender;

class MivoModuleDocs : public MivoModule,
                       public sigslot::has_slots<sigslot::single_threaded> {
 public:
  // Makes the page renderer for the id with the record's file id and
  // connects it and the whiteboard renderer's view offset to the module.
  MivoModuleDocs(uint64_t whiteboard_id,
                 const mivo_whiteboard_view_model& model);
  ~MivoModuleDocs() override;

  std::shared_ptr<MivoDocsRender> GetDocsRender() const { return docs_; }
  // The page renderer that draws the pages in `view`, at that view's size:
  // the board's own in the view that its own whiteboard renderer draws in
  // (MivoModule::GetViewRender), one of the view's own in any other.
  std::shared_ptr<MivoDocsRender> GetViewDocsRender(mw::HWND view);
  // Hands a page image to the page renderer that asked for it (taking the
  // bitmap over); false, the bitmap not taken, when none of them did.
  bool ClaimPageImage(uint32_t seq, int32_t virtual_page, mw::HBITMAP bitmap);
  // Tells the page renderer that asked for request `seq` that its page
  // failed; false when none of them did.
  bool ClaimPageFailure(uint32_t seq);
  // Also the view's own page renderer goes.
  void LetGoOfView(mw::HWND view) override;

  Gdiplus::RectF Layout(mw::HWND view, mw::HWND parent) override;
  void DetachView() override {}
  void SetScrollState(float h, float v, int step) override;
  void SetH5Extra(const std::string&) override {}
  void Scroll(float h, float v, int step, bool local) override;
  void GetScrollPercent(float* h, float* v) override;
  void SetScaleFactor(float factor) override;
  float GetScaleFactor() override { return scale_; }
  int32_t GetCurrentPage() override;
  int32_t GetPageCount() override { return page_count_; }
  void NextPage() override;
  void PreviousPage() override;
  void FlipToPage(int32_t page) override;
  // True once a document is attached.
  bool IsLoaded() override;
  // Null: nothing. Otherwise the page renderer shows it and the page
  // count (the module's and its record's) becomes the document's.
  void SetDocument(std::shared_ptr<MivoDocsDocument> document) override;
  std::shared_ptr<MivoDocsDocument> GetDocument() override;

  // The page renderer scrolled on the wheel: always reported as local.
  void OnDocsScrolled(float h, float v);
  // A whiteboard renderer moved its zoomed view: each page renderer
  // follows the whiteboard renderer of its view.
  void OnViewOffset(int dx, int dy);

 private:
  // Every page renderer: the board's own first, then the views' own.
  void ForEachDocsRender(const std::function<void(MivoDocsRender&)>& apply);

  std::shared_ptr<MivoDocsRender> docs_;
  std::map<mw::HWND, std::shared_ptr<MivoDocsRender>> view_docs_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_MODULE_DOCS_H_
