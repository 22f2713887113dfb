#include <errno.h>

#include <set>
#include <thread>

#include "gtest/gtest.h"
#include "testing/mivolog_capture.h"
#include "xplatform/common/mivothread.h"

namespace {

int g_value_a = 1;
int g_value_b = 2;

TEST(MivoThreadKeys, KeysAboveTheUserRangeAreRefused) {
  mivo_testing::LogCapture capture;
  errno = 0;
  EXPECT_EQ(34, mivothread_setspecific(0x80000000u, &g_value_a));
  EXPECT_EQ(34, errno);
  EXPECT_TRUE(capture.has_report("thread",
                                 "key[2147483648] exceeds max value[2147483648]!"));
  EXPECT_EQ(34, mivothread_setspecific(0xFFFFFFFFu, &g_value_a));

  ASSERT_EQ(0, mivothread_setspecific(0x7FFFFFFFu, &g_value_a));
  EXPECT_EQ(&g_value_a, mivothread_getspecific(0x7FFFFFFFu));
  // The reserved keys take values through the unchecked form.
  ASSERT_EQ(0, mivothread_setspecific_any(MIVOTHREAD_KEY_TASK, &g_value_b));
  EXPECT_EQ(&g_value_b, mivothread_getspecific(MIVOTHREAD_KEY_TASK));
  mivothread_setspecific_any(MIVOTHREAD_KEY_TASK, nullptr);
}

TEST(MivoThreadKeys, ValuesArePerThread) {
  const u32 key = 0x1234;
  ASSERT_EQ(0, mivothread_setspecific(key, &g_value_a));
  void* seen_elsewhere = &g_value_b;
  void* after_store_elsewhere = nullptr;
  std::thread other([&] {
    seen_elsewhere = mivothread_getspecific(key);
    mivothread_setspecific(key, &g_value_b);
    after_store_elsewhere = mivothread_getspecific(key);
  });
  other.join();
  EXPECT_EQ(nullptr, seen_elsewhere);
  EXPECT_EQ(&g_value_b, after_store_elsewhere);
  EXPECT_EQ(&g_value_a, mivothread_getspecific(key));
}

TEST(MivoThreadKeys, UnsetKeyReadsNullOnEveryThread) {
  const u32 key = 0x5A5A5A;
  EXPECT_EQ(nullptr, mivothread_getspecific(key));
  void* seen = &g_value_a;
  std::thread other([&] { seen = mivothread_getspecific(key); });
  other.join();
  EXPECT_EQ(nullptr, seen);
  // Registered by another thread but never set here: still null.
  std::thread setter([&] { mivothread_setspecific(key, &g_value_a); });
  setter.join();
  EXPECT_EQ(nullptr, mivothread_getspecific(key));
}

// The registry holds 1024 keys; it is emptied first so that the count does
// not depend on the keys other code registered before.
TEST(MivoThreadKeys, TheKeyAfterTheLastFreeSlotIsRefused) {
  mivothread_registry_cleanup();
  std::set<int> slots;
  for (u32 i = 0; i < MIVOTHREAD_REGISTRY_CAPACITY; ++i) {
    const int slot = mivothread_registry_slot(0x100000 + i * 7);
    ASSERT_GT(slot, 0) << i;
    slots.insert(slot);
  }
  EXPECT_EQ(static_cast<size_t>(MIVOTHREAD_REGISTRY_CAPACITY), slots.size());
  EXPECT_EQ(slots.begin() == slots.end() ? 0 : *slots.begin(),
            mivothread_registry_lookup(0x100000));
  // Known keys still answer; a new one does not.
  EXPECT_EQ(mivothread_registry_slot(0x100000 + 7),
            mivothread_registry_lookup(0x100000 + 7));
  EXPECT_EQ(-1, mivothread_registry_slot(0x0FFFFF));
  EXPECT_EQ(0, mivothread_registry_lookup(0x0FFFFF));

  mivo_testing::LogCapture capture;
  errno = 0;
  EXPECT_EQ(12, mivothread_setspecific(0x0FFFFF, &g_value_a));
  EXPECT_EQ(12, errno);
  EXPECT_TRUE(capture.has_report("thread", "out of memory!"));
  EXPECT_EQ(12, mivothread_setname("full"));
  EXPECT_EQ(0, mivothread_setspecific(0x100000, &g_value_a));

  mivothread_registry_cleanup();
  EXPECT_EQ(0, mivothread_registry_lookup(0x100000));
}

// A value stored under a key the registry later forgot is not seen when the
// key (or another key on the same slot) is registered again.
TEST(MivoThreadKeys, ValuesDoNotOutliveTheRegistration) {
  ASSERT_EQ(0, mivothread_setspecific(0x42, &g_value_a));
  mivothread_registry_cleanup();
  EXPECT_EQ(nullptr, mivothread_getspecific(0x42));
  EXPECT_GT(mivothread_registry_slot(0x42), 0);
  EXPECT_EQ(nullptr, mivothread_getspecific(0x42));
}

}  // namespace
