// The plain board: pages of the record's aspect, all of one size, laid
// side by side or stacked (whichever fits the parent better); the view
// covers one letterboxed page and the renderer scrolls the whole content
// behind it. No document, no extra text.
//
// A layout in a parent of no size, or for a record with no pages or an
// aspect side of 0, changes nothing and returns the last good layout's
// rectangle (empty before the first). Scales that are not finite or not
// above 0, and scroll percents that are not finite, are ignored.
//
// Threads: as MivoModule.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WHITEBOARD_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WHITEBOARD_H_

#include "whiteboard/view/mivo_module.h"

class MivoModuleWhiteBoard : public MivoModule {
 public:
  MivoModuleWhiteBoard(uint64_t whiteboard_id,
                       const mivo_whiteboard_view_model& model);
  ~MivoModuleWhiteBoard() override;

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

 private:
  Gdiplus::RectF last_layout_;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_MODULE_WHITEBOARD_H_
