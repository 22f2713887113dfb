/*
 * Carries the last confirmed position over to the next document as a target.
 */
#include "whiteboard/view/mivo_known_web_page.h"

void MivoKnownWebPage::ConfirmPage(int32_t page) {
  // Confirming the same page again keeps its step count.
  if (page != page_) step_count_ = -1;
  page_ = page;
  last_page_ = page;
  step_ = 0;
}

void MivoKnownWebPage::ConfirmStep(int32_t step) { step_ = step; }

void MivoKnownWebPage::StartNewDocument() {
  // A second call before any confirmation skips this, keeping the saved target.
  if (page_ >= 0) {
    if (target_page_ == -1) target_page_ = page_;
    if (target_step_ == -1) target_step_ = step_;
    pending_element_ = room_element_;
  }
  page_ = -1;
  step_ = 0;
  step_count_ = -1;
}

void MivoKnownWebPage::DropTarget() {
  target_page_ = -1;
  target_step_ = -1;
}

void MivoKnownWebPage::SetRoomElement(const std::string& text) {
  pending_element_ = text;
  room_element_ = text;
}
