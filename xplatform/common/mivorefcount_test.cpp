/*
 * Exercises both counting classes, the scope holder and the reference pair through objects whose
 * destructor bumps a counter owned by the test. That counter shows when deletion happens, since
 * the object cannot be inspected after its last Release. The typed tests run once for CRefCount
 * and once for CRefCountSafe; the test that shares counts between threads uses the safe class
 * only.
 */
#include "xplatform/common/mivorefcount.h"

#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Counts its own destructions into a caller's counter.
template <typename Base>
class Tracked : public Base {
 public:
  explicit Tracked(int* deletions) : deletions_(deletions) {}
  // Writes through the caller's pointer, so the counter must outlive the object.
  ~Tracked() override { ++*deletions_; }

 private:
  int* deletions_;
};

template <typename T>
class RefCountTest : public ::testing::Test {};
using CountKinds = ::testing::Types<CRefCount, CRefCountSafe>;
TYPED_TEST_SUITE(RefCountTest, CountKinds);

TYPED_TEST(RefCountTest, LastReleaseDeletes) {
  int deletions = 0;
  auto* object = new Tracked<TypeParam>(&deletions);
  // The creator's reference already counts as 1, so the first AddRef returns 2.
  EXPECT_EQ(2, object->AddRef());
  EXPECT_EQ(3, object->AddRef());
  EXPECT_FALSE(object->Release());
  EXPECT_FALSE(object->Release());
  EXPECT_EQ(0, deletions);
  EXPECT_TRUE(object->Release());
  EXPECT_EQ(1, deletions);
}

TYPED_TEST(RefCountTest, IsItsOwnValidProxy) {
  int deletions = 0;
  auto* object = new Tracked<TypeParam>(&deletions);
  EXPECT_EQ(object, object->GetProxy());
  EXPECT_TRUE(object->IsValid());
  object->Release();
}

TEST(RefCountSafe, ConcurrentReferencesDeleteOnce) {
  int deletions = 0;
  auto* object = new Tracked<CRefCountSafe>(&deletions);
  const int kThreads = 4;
  // One reference per thread is taken before any thread starts, giving 5 in all. Each thread gives
  // its own back at the end, so the creator's is left after the joins and no thread can delete the
  // object.
  for (int t = 0; t < kThreads; ++t) object->AddRef();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([object] {
      for (int i = 0; i < 10000; ++i) {
        object->AddRef();
        object->Release();
      }
      object->Release();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, deletions);
  EXPECT_TRUE(object->Release());
  EXPECT_EQ(1, deletions);
}

struct Owner {
  int value = 7;
};

TEST(ScopeHolder, ValidUntilTheOwnerClearsIt) {
  Owner owner;
  auto* holder = new CScopeHolder<Owner>(&owner);
  EXPECT_EQ(nullptr, holder->GetProxy());
  EXPECT_TRUE(holder->IsValid());
  EXPECT_EQ(&owner, holder->GetTarget());

  holder->AddRef();  // a queued call keeps the holder alive
  holder->ClearTarget();
  // Drops the count from 2 to 1, so the holder is still alive for the checks that follow.
  EXPECT_FALSE(holder->Release());
  EXPECT_FALSE(holder->IsValid());
  EXPECT_EQ(nullptr, holder->GetTarget());
  EXPECT_TRUE(holder->Release());
}

TEST(ScopeHolder, ClearedOnOneThreadSeenOnAnother) {
  Owner owner;
  auto* holder = new CScopeHolder<Owner>(&owner);
  holder->AddRef();
  std::thread reader([holder] {
    // Spins until the ClearTarget on the main thread becomes visible; the reader's own reference
    // keeps the holder alive meanwhile.
    while (holder->IsValid()) {
    }
    holder->Release();
  });
  holder->ClearTarget();
  reader.join();
  EXPECT_TRUE(holder->Release());
}

TEST(RefPair, HoldsOneReferenceForItsLifetime) {
  int deletions = 0;
  auto* object = new Tracked<CRefCountSafe>(&deletions);
  int payload = 0;
  {
    tagRefPair pair(&payload, object);
    EXPECT_EQ(&payload, pair.pointer);
    tagRefPair copy(pair);
    tagRefPair assigned(nullptr, nullptr);
    assigned = copy;
    // Self-assignment works because operator= adds the new reference before it releases the old
    // one.
    assigned = assigned;
    // The count goes from 4 to 3: pair, copy and assigned each hold one, and the last of them to
    // be destroyed deletes the object.
    EXPECT_FALSE(object->Release());  // the creator's reference
    EXPECT_EQ(0, deletions);
  }
  EXPECT_EQ(1, deletions);
  tagRefPair empty(&payload, nullptr);
  EXPECT_EQ(nullptr, empty.reference);
}

}  // namespace
