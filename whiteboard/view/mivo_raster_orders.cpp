#include "whiteboard/view/mivo_raster_orders.h"

#include <algorithm>
#include <iterator>
#include <utility>

#include "whiteboard/view/mivo_worker_pool.h"

MivoRasterOrders::MivoRasterOrders(MivoWorkerPool* pool) : pool_(pool) {}

MivoRasterOrders::~MivoRasterOrders() {
  std::deque<Waiting> unrun;
  std::vector<Result> dropped;
  std::unique_lock<std::mutex> lock(book_->mutex);
  book_->closed = true;
  unrun.swap(book_->waiting);
  book_->idle.wait(lock, [this] { return book_->drawing == 0; });
  dropped.swap(book_->results);
  lock.unlock();
  // The pool's jobs keep the book; they find nothing waiting.
}

MivoWorkerPool& MivoRasterOrders::pool() const {
  return pool_ != nullptr ? *pool_ : MivoWorkerPool::Shared();
}

bool MivoRasterOrders::CanOrder() const { return pool().helpers() > 0; }

uint64_t MivoRasterOrders::Order(std::unique_ptr<MivoGraphicItemBase> copy,
                                 size_t max_bytes, const MivoBox* within) {
  const uint64_t order = ++next_order_;
  MivoWorkerPool& workers = pool();
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(book_->mutex);
    book_->waiting.push_back(Waiting{order, std::move(copy), max_bytes,
                                     within != nullptr
                                         ? std::optional<MivoBox>(*within)
                                         : std::nullopt});
    // The jobs under way take it in their turn (see RunJob).
    if (book_->jobs < std::max(1, workers.helpers())) {
      ++book_->jobs;
      post = true;
    }
  }
  if (!post) return order;
  std::shared_ptr<Book> book = book_;
  MivoWorkerPool* to = &workers;
  if (workers.Post([book, to] { RunJob(book, to); })) return order;
  // No helper will come for it (an earlier job may have taken it, and
  // then it counts as drawn by that one's turn).
  std::unique_ptr<MivoGraphicItemBase> unrun;
  std::lock_guard<std::mutex> lock(book_->mutex);
  --book_->jobs;
  for (auto it = book_->waiting.rbegin(); it != book_->waiting.rend(); ++it) {
    if (it->order == order) {
      unrun = std::move(it->copy);
      book_->waiting.erase(std::next(it).base());
      return 0;
    }
  }
  return order;
}

void MivoRasterOrders::RunJob(const std::shared_ptr<Book>& book,
                              MivoWorkerPool* pool) {
  for (int drawn = 0; drawn < kOrdersPerJob; ++drawn) {
    if (!DrawNext(book.get())) break;
  }
  {
    // Read under the lock that Order queues under: an order queued after
    // this look finds the job ended and posts another.
    std::lock_guard<std::mutex> lock(book->mutex);
    if (book->closed || book->waiting.empty()) {
      --book->jobs;
      return;
    }
  }
  std::shared_ptr<Book> same = book;
  if (pool->Post([same, pool] { RunJob(same, pool); })) return;
  // The pool stops: what waits is drawn by the owner, or dropped with it.
  std::lock_guard<std::mutex> lock(book->mutex);
  --book->jobs;
}

bool MivoRasterOrders::DrawNext(Book* book) {
  Waiting next;
  uint64_t generation = 0;
  {
    std::lock_guard<std::mutex> lock(book->mutex);
    if (book->closed || book->waiting.empty()) return false;
    next = std::move(book->waiting.front());
    book->waiting.pop_front();
    generation = book->generation;
    ++book->drawing;
  }
  std::unique_ptr<MivoItemRaster> raster =
      MivoItemRaster::Render(*next.copy, next.max_bytes,
                             next.within ? &*next.within : nullptr);
  next.copy.reset();
  {
    std::lock_guard<std::mutex> lock(book->mutex);
    if (!book->closed && book->generation == generation) {
      book->results.push_back(Result{next.order, std::move(raster)});
    }
  }
  // A dropped raster is freed while the owner still waits for this order.
  raster.reset();
  std::lock_guard<std::mutex> lock(book->mutex);
  if (--book->drawing == 0) book->idle.notify_all();
  return true;
}

size_t MivoRasterOrders::HelpUntil(
    std::chrono::steady_clock::time_point deadline) {
  size_t drawn = 0;
  while ((drawn == 0 || std::chrono::steady_clock::now() < deadline) &&
         DrawNext(book_.get())) {
    ++drawn;
  }
  return drawn;
}

void MivoRasterOrders::Collect(std::vector<Result>* out) {
  std::vector<Result> results;
  {
    std::lock_guard<std::mutex> lock(book_->mutex);
    if (book_->results.empty()) return;
    results.swap(book_->results);
  }
  for (Result& result : results) out->push_back(std::move(result));
}

void MivoRasterOrders::Revoke() {
  std::deque<Waiting> unrun;
  std::vector<Result> dropped;
  std::lock_guard<std::mutex> lock(book_->mutex);
  ++book_->generation;
  unrun.swap(book_->waiting);
  dropped.swap(book_->results);
}
