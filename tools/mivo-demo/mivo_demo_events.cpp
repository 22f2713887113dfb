/*
 * Turns the document library's callbacks into events that another thread can wait for. Each
 * callback copies what the demo uses out of its arguments and passes it to Add, which files it
 * under the sequence number and wakes the waiter; WaitFor searches that number's list under the
 * same mutex. Events stay filed until Forget, so a wait may start after its event came, and two
 * waits may find the same one.
 */
#include "tools/mivo-demo/mivo_demo_events.h"

#include <string.h>

#include "mivo_folio.h"

namespace mivo_demo {
namespace {

// `context` is the `this` that Register passed along with each callback.
DemoEvents& Of(void* context) { return *static_cast<DemoEvents*>(context); }

void OnInit(unsigned seq, int error, void* context) {
  DemoEvent event;
  event.kind = EventKind::kInit;
  event.error = error;
  Of(context).Add(seq, std::move(event));
}

void OnUploading(unsigned seq, int error, const char*,
                 const MivoProgress* progress, void* context) {
  DemoEvent event;
  event.kind = EventKind::kUploading;
  event.error = error;
  // Without progress data the rate stays -1, which never reaches the 1.0 that Upload waits for.
  if (progress != nullptr) event.rate = progress->rate;
  Of(context).Add(seq, std::move(event));
}

void OnConvertStatus(unsigned seq, int error, const MivoDocsConvertInfo* info,
                     void* context) {
  DemoEvent event;
  event.kind = EventKind::kConvertStatus;
  event.error = error;
  if (info != nullptr) {
    event.status = static_cast<int>(info->status);
    event.file_id = info->file_id;
  }
  Of(context).Add(seq, std::move(event));
}

void OnLoad(unsigned seq, int error, int, const char*,
            const MivoDocsSplitFile* files, int count, void* context) {
  DemoEvent event;
  event.kind = EventKind::kLoad;
  event.error = error;
  // Flattens files, pages and virtual pages into one list in nested order: pages with 1, 1 and 2
  // virtual pages give four entries. A null array counts as empty.
  for (int i = 0; files != nullptr && i < count; ++i) {
    for (int j = 0; files[i].pages != nullptr && j < files[i].page_count; ++j) {
      const MivoDocsPageInfo& page = files[i].pages[j];
      for (int v = 0; page.virtual_pages != nullptr &&
                      v < page.virtual_page_count; ++v) {
        event.virtual_pages.push_back(page.virtual_pages[v].virtual_page);
      }
    }
  }
  Of(context).Add(seq, std::move(event));
}

void OnPageImage(unsigned seq, int error, MivoDocsStatus status,
                 MivoDocsImageSource, const MivoDocsPageReply* page,
                 void* context) {
  DemoEvent event;
  event.kind = EventKind::kPageImage;
  event.error = error;
  event.status = status;
  if (page != nullptr && page->pixels != nullptr && page->width > 0 &&
      page->height > 0) {
    // Widened before the multiplication so that large sizes do not overflow int.
    const size_t count = static_cast<size_t>(page->width) * page->height;
    // A 400 x 300 page needs 480000 bytes. With fewer, the event is still filed but without
    // pixels, so the waiter wakes up and can report the failure.
    if (page->data_length >= count * 4) {
      event.width = page->width;
      event.height = page->height;
      event.pixels.resize(count);
      memcpy(event.pixels.data(), page->pixels, count * 4);
    }
  }
  Of(context).Add(seq, std::move(event));
}

}  // namespace

void DemoEvents::Add(unsigned seq, DemoEvent event) {
  std::lock_guard<std::mutex> hold(lock_);
  by_seq_[seq].push_back(std::move(event));
  changed_.notify_all();
}

bool DemoEvents::WaitFor(unsigned seq,
                         const std::function<bool(const DemoEvent&)>& done,
                         std::chrono::seconds limit, DemoEvent* found) {
  std::unique_lock<std::mutex> hold(lock_);
  // The condition is tested before the first sleep, so an event filed earlier counts, and again
  // after each wake-up, since Add also signals for other numbers. The oldest match wins. `done`
  // runs with the lock held and must not call back into this object; on a timeout `found` is left
  // untouched.
  return changed_.wait_for(hold, limit, [&] {
    auto events = by_seq_.find(seq);
    if (events == by_seq_.end()) return false;
    for (const DemoEvent& event : events->second) {
      if (done(event)) {
        *found = event;
        return true;
      }
    }
    return false;
  });
}

void DemoEvents::Forget(unsigned seq) {
  std::lock_guard<std::mutex> hold(lock_);
  by_seq_.erase(seq);
}

void DemoEvents::Register() {
  mivo_docs_reg_init_notify(&OnInit, this);
  mivo_docs_reg_uploading_notify(&OnUploading, this);
  mivo_docs_reg_convert_status_notify(&OnConvertStatus, this);
  mivo_docs_reg_load_notify(&OnLoad, this);
  mivo_docs_reg_get_page_image_notify(&OnPageImage, this);
}

}  // namespace mivo_demo
