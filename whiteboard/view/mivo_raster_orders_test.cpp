/*
 * Checks the order queue against real worker pools: rasters drawn from copies are compared with
 * rasters rendered directly, waiting orders are drawn on the test's own thread, and revoked orders
 * must stay away. Where a test needs orders to stay waiting, it holds the pool's helpers with
 * HeldHelpers, so that only HelpUntil can draw them. Results come back through Collect and are
 * matched to orders by number. Each test creates Started first, so it is destroyed after the pool,
 * the orders and the items.
 */
#include "whiteboard/view/mivo_raster_orders.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "whiteboard/view/mivo_worker_pool.h"
#include "whiteboard/view/mivo_worker_pool_testing.h"
#include "xplatform/mivowin/gdiplus_testing.h"

namespace {

using Gdiplus::PointF;
using gdiplus_testing::Canvas;
using gdiplus_testing::Started;
using Clock = std::chrono::steady_clock;
using worker_pool_testing::HeldHelpers;

std::shared_ptr<MivoGraphicItemBase> Settled(int type, float width,
                                             std::vector<PointF> points) {
  auto item = MivoGraphicItemBase::CreateItem(type, width, 0xc0306090u);
  for (const PointF& p : points) item->AddPoint(Poco::Any(p));
  item->SetState(MIVO_ITEM_IDLE);
  return item;
}

// Collects until `count` results came back (or a generous deadline).
std::vector<MivoRasterOrders::Result> CollectAll(MivoRasterOrders& orders,
                                                 size_t count) {
  // Collect appends, so partial batches add up here. On a timeout the shorter list is returned, so
  // callers must check its size before indexing into it.
  std::vector<MivoRasterOrders::Result> results;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  // Collect returns at once when nothing is drawn yet, hence the polling with a short sleep.
  while (results.size() < count && Clock::now() < deadline) {
    orders.Collect(&results);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return results;
}

// Compares the bounds first, since both rasters are then blended into buffers of one size, taken
// from the bounds of `a`. The buffers start zeroed, so a pixel that one raster leaves untouched
// differs from one the other paints.
bool SamePixels(const MivoItemRaster& a, const MivoItemRaster& b) {
  if (a.left() != b.left() || a.top() != b.top() || a.right() != b.right() ||
      a.bottom() != b.bottom()) {
    return false;
  }
  const int width = static_cast<int>(a.right() - a.left());
  const int height = static_cast<int>(a.bottom() - a.top());
  std::vector<uint32_t> pa(static_cast<size_t>(width) * height, 0);
  std::vector<uint32_t> pb(pa.size(), 0);
  // Shifts the raster's left top corner to the buffer's origin: with left 10 and right 120 the
  // buffer is 110 wide and dx is -10, so column 10 lands in column 0.
  const int dx = static_cast<int>(-a.left());
  const int dy = static_cast<int>(-a.top());
  a.BlendInto(pa.data(), width, width, height, dx, dy);
  b.BlendInto(pb.data(), width, width, height, dx, dy);
  return pa == pb;
}

// Each kind of item that can be copied comes back as the raster of the
// item as it was ordered, drawn on the helpers, whatever the item does
// meanwhile; a text has no copy to order.
TEST(MivoRasterOrders, RastersComeBackAsTheItemsWereWhenOrdered) {
  Started started;
  // With three helpers up to three jobs draw at once, so results may arrive in another order than
  // they were ordered.
  MivoWorkerPool pool(3);
  MivoRasterOrders orders(&pool);
  ASSERT_TRUE(orders.CanOrder());
  const std::vector<std::shared_ptr<MivoGraphicItemBase>> items = {
      Settled(MIVO_GRAPHIC_PATH, 5, {{10, 10}, {120, 40}, {60, 140}}),
      Settled(MIVO_GRAPHIC_LINE, 3, {{20, 20}, {150, 90}}),
      Settled(MIVO_GRAPHIC_RECT, 4, {{30, 15}, {110, 95}}),
      Settled(MIVO_GRAPHIC_ELLIPSE, 2, {{5, 50}, {140, 130}}),
  };
  std::vector<std::unique_ptr<MivoItemRaster>> expected;
  std::vector<uint64_t> numbers;
  for (const auto& item : items) {
    // Rendered before the Move and SetColor below, so it keeps the look the item had when ordered.
    expected.push_back(MivoItemRaster::Render(*item, SIZE_MAX));
    ASSERT_NE(nullptr, expected.back());
    auto copy = item->CopyForDrawing();
    ASSERT_NE(nullptr, copy);
    numbers.push_back(orders.Order(std::move(copy), SIZE_MAX));
    ASSERT_NE(0u, numbers.back());
    // The item goes on changing here while its copy is drawn.
    item->Move(37, 11);
    item->SetColor(0xff000000u);
  }
  EXPECT_EQ(nullptr, MivoGraphicItemBase::CreateItem(MIVO_GRAPHIC_TEXT, 12, 0)
                         ->CopyForDrawing());

  std::vector<MivoRasterOrders::Result> results =
      CollectAll(orders, items.size());
  ASSERT_EQ(items.size(), results.size());
  for (const MivoRasterOrders::Result& result : results) {
    // Finds the item by its order's number, as the position in `results` says nothing about it;
    // reaching the end means a number that was never given out.
    size_t i = 0;
    while (i < numbers.size() && numbers[i] != result.order) ++i;
    ASSERT_LT(i, numbers.size()) << "order " << result.order;
    ASSERT_NE(nullptr, result.raster);
    EXPECT_TRUE(SamePixels(*expected[i], *result.raster)) << "item " << i;
    EXPECT_EQ(expected[i]->change_count(), result.raster->change_count());
  }
}

// Orders are drawn in the order given; this thread draws them too, the
// first always, past the deadline none more.
TEST(MivoRasterOrders, HelpingDrawsTheWaitingOrdersInOrder) {
  Started started;
  MivoWorkerPool pool(1);
  MivoRasterOrders orders(&pool);
  // Keeps the only helper busy so that all three orders wait for this thread. Declared after
  // `orders`, it lets go of the helper before the orders and the pool are destroyed.
  HeldHelpers held(pool);
  auto item = Settled(MIVO_GRAPHIC_LINE, 3, {{20, 20}, {150, 90}});
  std::vector<uint64_t> numbers;
  for (int i = 0; i < 3; ++i) {
    numbers.push_back(orders.Order(item->CopyForDrawing(), SIZE_MAX));
  }
  // The deadline has already passed, yet the first order is drawn, because HelpUntil reads the
  // clock only once it has drawn one.
  EXPECT_EQ(1u, orders.HelpUntil(Clock::now() - std::chrono::seconds(1)));
  std::vector<MivoRasterOrders::Result> results;
  orders.Collect(&results);
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ(numbers[0], results[0].order);
  // This deadline is never reached, so the loop ends when the queue is empty: three orders less
  // the one drawn above leave two.
  EXPECT_EQ(2u, orders.HelpUntil(Clock::time_point::max()));
  EXPECT_EQ(0u, orders.HelpUntil(Clock::time_point::max()));
  orders.Collect(&results);
  ASSERT_EQ(3u, results.size());
  EXPECT_EQ(numbers[1], results[1].order);
  EXPECT_EQ(numbers[2], results[2].order);
}

// Revoked orders never come back, waiting or already drawn; later ones
// do. Without helpers nothing is ordered.
TEST(MivoRasterOrders, RevokedOrdersNeverComeBack) {
  Started started;
  {
    MivoWorkerPool pool(0);
    MivoRasterOrders orders(&pool);
    EXPECT_FALSE(orders.CanOrder());
    auto item = Settled(MIVO_GRAPHIC_RECT, 2, {{0, 0}, {40, 40}});
    // Order takes its entry out of the queue again before it returns 0, so HelpUntil below finds
    // nothing to draw.
    EXPECT_EQ(0u, orders.Order(item->CopyForDrawing(), SIZE_MAX));
    EXPECT_EQ(0u, orders.HelpUntil(Clock::time_point::max()));
  }
  MivoWorkerPool pool(1);
  MivoRasterOrders orders(&pool);
  auto item = Settled(MIVO_GRAPHIC_RECT, 2, {{0, 0}, {40, 40}});
  uint64_t drawn_then_revoked = 0;
  uint64_t waiting_then_revoked = 0;
  {
    HeldHelpers held(pool);
    // With the helper held, this order is drawn by HelpUntil and sits among the results, while the
    // next one stays in the queue: Revoke has to empty both.
    drawn_then_revoked = orders.Order(item->CopyForDrawing(), SIZE_MAX);
    EXPECT_EQ(1u, orders.HelpUntil(Clock::time_point::max()));
    waiting_then_revoked = orders.Order(item->CopyForDrawing(), SIZE_MAX);
    orders.Revoke();
  }
  const uint64_t later = orders.Order(item->CopyForDrawing(), SIZE_MAX);
  std::vector<MivoRasterOrders::Result> results = CollectAll(orders, 1);
  ASSERT_EQ(1u, results.size());
  EXPECT_EQ(later, results[0].order);
  // The helper has run every job by now: nothing else comes.
  HeldHelpers again(pool);
  orders.Collect(&results);
  EXPECT_EQ(1u, results.size());
  // Revoke does not restart the numbering, so a later order can't be mistaken for a revoked one.
  EXPECT_NE(drawn_then_revoked, later);
  EXPECT_NE(waiting_then_revoked, later);
}

}  // namespace
