// What a presentation board knows of its page, kept in one place: the
// position the page last confirmed, the room's target, and whether the page
// answers.
//
// Only the page's own word changes what is known: its reports of its page
// and step, the answers of the calls that ask it, and its signs of life. A
// call that fails or goes unanswered tells nothing of where the page stands:
// it changes nothing here but `answers()`, so a failed read has nowhere to
// go but "not confirmed", and the board keeps the room's target and its own
// last confirmed position and asks again. The board's user actions, its
// reports to the application and the room, and its retries read this
// instead of asking the page first, so that none of them acts on what the
// page did not say, and a turn of the UI thread waits on the page for one
// call at most.
//
// Pages and steps count from 0 as the page counts them; -1 means none.
// Threads: no locking; the board's UI thread only.
#ifndef MIVO_WHITEBOARD_VIEW_MIVO_KNOWN_WEB_PAGE_H_
#define MIVO_WHITEBOARD_VIEW_MIVO_KNOWN_WEB_PAGE_H_

#include <cstdint>
#include <string>

class MivoKnownWebPage {
 public:
  // The position the page confirmed.

  // The page the current document confirmed last; -1 while it has
  // confirmed none since it loaded.
  int32_t page() const { return page_; }
  // The step it confirmed last on that page; 0 until it confirms one.
  int32_t step() const { return step_; }
  // The page the board's documents confirmed last: the current one's, or,
  // while it has confirmed none, the one an earlier document confirmed
  // last; -1 before any did.
  int32_t last_page() const { return last_page_; }
  // The page confirmed `page` (one of the board's): it shows its first
  // step there.
  void ConfirmPage(int32_t page);
  // The page confirmed `step` (0 or more) on the page it shows.
  void ConfirmStep(int32_t step);
  // A new document of the presentation plays: it has confirmed nothing
  // yet. Before that, a document that reached a position makes that
  // position the room's target (unless one is on its way), for the new
  // document starts from its beginning, and the room's element is clicked
  // again once it is there.
  void StartNewDocument();

  // The room's target, kept until the page confirms it.

  // 0-based; -1 none.
  int32_t target_page() const { return target_page_; }
  int32_t target_step() const { return target_step_; }
  void set_target_page(int32_t page) { target_page_ = page; }
  void set_target_step(int32_t step) { target_step_ = step; }
  // The user's own request wins over a target not reached yet.
  void DropTarget();
  // The element to click once the target is reached; empty none.
  const std::string& pending_element() const { return pending_element_; }
  void ElementClicked() { pending_element_.clear(); }
  // An element whose click the page refused: to be clicked again.
  void SetPendingElement(const std::string& text) { pending_element_ = text; }
  // The room's element at its position: to be clicked once the target is
  // reached, and again on a new document once it is back there.
  void SetRoomElement(const std::string& text);
  // An element the user acted on in the page: the room's from now on,
  // already clicked where the page is.
  void NoteElementOfThePage(const std::string& text) { room_element_ = text; }
  // The room's element becomes the one to click again.
  void ClickRoomElementAgain() { pending_element_ = room_element_; }
  // A page, a step or an element is still to be reached.
  bool TargetUnreached() const {
    return target_page_ != -1 || target_step_ != -1 ||
           !pending_element_.empty();
  }

  // The step count of the confirmed page, as the page answered it; -1
  // until it did.
  int32_t step_count() const { return step_count_; }
  // The page answered `count` steps for `page`: kept while that page is
  // the confirmed one.
  void NoteStepCount(int32_t page, int32_t count) {
    if (page == page_) step_count_ = count;
  }

  // Whether the page answers: false once a call to it failed or went
  // unanswered, true again at its next answer, report or sign of life.
  bool answers() const { return answers_; }
  void PageAnswered() { answers_ = true; }
  void PageDidNotAnswer() { answers_ = false; }

 private:
  int32_t page_ = -1;
  int32_t step_ = 0;
  int32_t last_page_ = -1;
  int32_t target_page_ = -1;
  int32_t target_step_ = -1;
  std::string pending_element_;
  std::string room_element_;
  bool answers_ = true;
  int32_t step_count_ = -1;
};

#endif  // MIVO_WHITEBOARD_VIEW_MIVO_KNOWN_WEB_PAGE_H_
