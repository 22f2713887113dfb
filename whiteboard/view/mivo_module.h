// One whiteboard as the views and the controller see it: its id, its own
// copy of the whiteboard record, its renderer, and its paging, scroll and
// scale state. Three kinds implement it: the plain board
// (MivoModuleWhiteBoard), the document board and the dynamic-presentation
// board; MivoCreateModule chooses the kind from the record.
//
// Pages count from 0 here (the application's from 1; the controller
// converts). Scroll percents are fractions (0 to 1) of the content length
// along each axis. Every scroll or page change a module makes is reported
// through the controller's OnViewWindowScroll with a local flag: true when
// it starts at this client (it then goes to the room), false when it
// applies a change from the room.
//
// Threads: a module announced by the room is constructed, and receives
// SetScrollState and SetH5Extra, on the room library's callback thread;
// from then on, and for every other module from the start, it is used on
// the UI thread only. Nothing locks.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_MODULE_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_MODULE_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "include/mivo_slate.h"
#include "xplatform/mivowin/gdiplus.h"
#include "xplatform/mivowin/mwtypes.h"

class MivoDocsDocument;  // a loaded document (whiteboard/docs)
class MivoWhiteboardRender;

// How a module lays its pages out.
enum MivoPagingMode {
  MIVO_PAGING_HORIZONTAL = 1,  // side by side
  MIVO_PAGING_VERTICAL = 2,    // stacked; every value but 1 reads so
};

// What a module shows; the view fills and blends by it.
enum MivoModuleKind {
  MIVO_MODULE_WHITEBOARD = 0,
  MIVO_MODULE_DOCUMENT = 1,
  MIVO_MODULE_WEB = 2,
};

class MivoModule {
 public:
  // Copies the record, makes the renderer for the id, takes the page count
  // from the record; percents 0, scale 1.
  MivoModule(uint64_t whiteboard_id, const mivo_whiteboard_view_model& model);
  virtual ~MivoModule();
  MivoModule(const MivoModule&) = delete;
  MivoModule& operator=(const MivoModule&) = delete;

  // Lays the whiteboard out in the parent window's rectangle, sets up the
  // renderers and returns the view window's rectangle in screen
  // coordinates.
  virtual Gdiplus::RectF Layout(mw::HWND view, mw::HWND parent) = 0;
  // Where the view window goes when only the parent moved since the last
  // layout: the layout's view origin shifted as the parent was (that
  // view's last layout, when the module remembered it).
  virtual Gdiplus::PointF GetViewPosition(mw::HWND view, mw::HWND parent);
  // The view stops showing this module.
  virtual void DetachView() = 0;
  // A scroll state from the room, stored without moving or reporting; the
  // next layout applies it.
  virtual void SetScrollState(float h, float v, int step) = 0;
  // The whiteboard's extra text of a dynamic presentation.
  virtual void SetH5Extra(const std::string& text) = 0;
  // Scrolls; nothing when nothing changes. A moved module reports the
  // scroll with `local`.
  virtual void Scroll(float h, float v, int step, bool local) = 0;
  virtual void GetScrollPercent(float* h, float* v) = 0;
  // Zoom; nothing when unchanged.
  virtual void SetScaleFactor(float factor) = 0;
  virtual float GetScaleFactor() = 0;
  // 0-based.
  virtual int32_t GetCurrentPage() = 0;
  virtual int32_t GetPageCount() = 0;
  virtual void NextPage() = 0;
  virtual void PreviousPage() = 0;
  // 0-based; nothing for the current page or one outside the document.
  // A flip is always reported as local.
  virtual void FlipToPage(int32_t page) = 0;
  // The module can be shown. Base: true.
  virtual bool IsLoaded();
  // Attaches a loaded document. Base: ignored.
  virtual void SetDocument(std::shared_ptr<MivoDocsDocument> document);
  // Base: empty.
  virtual std::shared_ptr<MivoDocsDocument> GetDocument();

  // The module's own copy of the record.
  const mivo_whiteboard_view_model* GetViewModel() const { return &model_; }
  uint64_t GetWhiteboardId() const { return whiteboard_id_; }
  // The board's own renderer: the room's reports go to it.
  std::shared_ptr<MivoWhiteboardRender> GetWhiteboardRender() const {
    return render_;
  }
  // The renderer that draws the board in `view`, at that view's size. The
  // room keeps one size of a board for this client: the board's own
  // renderer, which tells the room its sizes, draws in the first view that
  // asks (and, once that view let go of the board, in the next that asks).
  // Every other view gets a renderer of its own, made on first use, that
  // follows the board's own (MivoWhiteboardRender::Follow). A presentation
  // board draws in every view with its own renderer: its one browser
  // window is laid out for one view.
  std::shared_ptr<MivoWhiteboardRender> GetViewRender(mw::HWND view);
  // `view` no longer shows the board: what it held for that view goes (a
  // renderer of the view's own with its copy of the items), so that a
  // view that showed the board once costs nothing after.
  virtual void LetGoOfView(mw::HWND view);
  // Ends the drawing, typing or move under way in every view of the board.
  void EndDrawing();
  int32_t GetModuleKind() const { return module_kind_; }
  int32_t GetPagingMode() const { return paging_mode_; }

 protected:
  // Keeps the origins of the layout just made as `view`'s.
  void RememberPlace(mw::HWND view);
  // Every renderer of the board: its own first, then the views' own.
  void ForEachRender(const std::function<void(MivoWhiteboardRender&)>& apply);

  std::shared_ptr<MivoWhiteboardRender> render_;
  // The view the board's own renderer draws in, and the renderers of the
  // other views, by view window.
  mw::HWND render_view_ = nullptr;
  std::map<mw::HWND, std::shared_ptr<MivoWhiteboardRender>> view_renders_;
  struct Place {
    Gdiplus::PointF view_origin;
    Gdiplus::PointF parent_origin;
  };
  std::map<mw::HWND, Place> view_places_;
  uint64_t whiteboard_id_;
  mivo_whiteboard_view_model model_;
  int32_t paging_mode_ = MIVO_PAGING_VERTICAL;
  int32_t page_count_;
  float h_percent_ = 0;
  float v_percent_ = 0;
  float scale_ = 1.0f;
  int32_t module_kind_ = MIVO_MODULE_WHITEBOARD;
  Gdiplus::PointF view_origin_;
  Gdiplus::PointF parent_origin_;
};

// The file type of a dynamic presentation.
constexpr int32_t kMivoWebFileType = 512;

// The module of the record's kind: a plain board for mode 0, for mode 1 a
// dynamic-presentation board with file type 512 and a document board with
// any other file type. Other modes are not built here: null.
std::shared_ptr<MivoModule> MivoCreateModule(
    uint64_t whiteboard_id, const mivo_whiteboard_view_model& model);

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_MODULE_H_
