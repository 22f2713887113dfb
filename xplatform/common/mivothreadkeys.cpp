// Thread-local values under numeric keys. A process-wide registry maps each
// key to a slot (1..1024); every thread keeps its values in an array indexed
// by slot, allocated on the thread's first store and freed when it ends.
// Each slot carries a generation so that a value stored under a key that
// was later dropped from the registry is never seen under a new key.
#include <errno.h>
#include <pthread.h>
#include <string.h>

#include <atomic>
#include <memory>
#include <new>
#include <type_traits>

#include "xplatform/common/mivolog.h"
#include "xplatform/common/mivosortedarray.h"
#include "xplatform/common/mivothread.h"

namespace {

const char kModule[] = "thread";
const int kCapacity = MIVOTHREAD_REGISTRY_CAPACITY;

struct KeySlot {
  u32 key;
  u32 slot;
};

struct SlotRef {
  int slot;  // 0: no slot
  u32 generation;
};

class Registry {
 public:
  // Slot of `key`, registering it when new; slot 0 when the table is full.
  SlotRef Acquire(u32 key) {
    pthread_mutex_lock(&lock_);
    SlotRef ref = Find(key);
    if (ref.slot == 0 && table_.size() < kCapacity) {
      int slot = FreeSlot();
      KeySlot* entry = table_.insert(key);
      entry->slot = static_cast<u32>(slot);
      used_[slot] = true;
      ++generation_[slot];
      ref = SlotRef{slot, generation_[slot]};
    }
    pthread_mutex_unlock(&lock_);
    return ref;
  }

  // Slot of a registered key, slot 0 when it is not registered.
  SlotRef Lookup(u32 key) {
    pthread_mutex_lock(&lock_);
    SlotRef ref = Find(key);
    pthread_mutex_unlock(&lock_);
    return ref;
  }

  // Forgets every key; values stored under them become unreachable.
  void Clear() {
    pthread_mutex_lock(&lock_);
    table_.reset();
    memset(used_, 0, sizeof(used_));
    pthread_mutex_unlock(&lock_);
  }

 private:
  SlotRef Find(u32 key) {
    KeySlot* entry = table_.find(key);
    if (entry == table_.end()) return SlotRef{0, 0};
    const int slot = static_cast<int>(entry->slot);
    return SlotRef{slot, generation_[slot]};
  }

  int FreeSlot() const {
    for (int slot = 1; slot <= kCapacity; ++slot) {
      if (!used_[slot]) return slot;
    }
    return 0;  // unreachable while the table has room
  }

  pthread_mutex_t lock_ = PTHREAD_MUTEX_INITIALIZER;
  mivo::sorted_array<KeySlot, kCapacity> table_;
  bool used_[kCapacity + 1] = {};
  u32 generation_[kCapacity + 1] = {};
};

// Nothing to destroy, so it serves threads until the process ends, and it
// goes with the library's memory when a loaded copy is unloaded (an object
// on the heap would be lost there).
static_assert(std::is_trivially_destructible<Registry>::value,
              "the registry must outlive every thread that uses it");
Registry& GetRegistry() {
  static Registry registry;
  return registry;
}

// One thread's values, indexed by slot.
struct ThreadValues {
  u32 generation[kCapacity + 1] = {};
  void* value[kCapacity + 1] = {};
  std::unique_ptr<char[]> name;  // the text that KEY_NAME points at
};

thread_local ThreadValues* t_values = nullptr;
thread_local bool t_values_released = false;

// Frees a thread's values when it ends. A pthread key rather than a C++
// thread_local destructor: the latter would keep a dynamically loaded copy
// of this library mapped after dlclose for as long as any thread that
// stored a value lives.
void ReleaseValues(void* values) {
  delete static_cast<ThreadValues*>(values);
  t_values = nullptr;
  t_values_released = true;
}

pthread_once_t g_release_key_once = PTHREAD_ONCE_INIT;
pthread_key_t g_release_key;
std::atomic<bool> g_release_key_valid{false};

void CreateReleaseKey() {
  g_release_key_valid = pthread_key_create(&g_release_key, ReleaseValues) == 0;
}

// When the library is unloaded its threads have ended; no thread may call
// the release function after its code is gone. The lowest priority runs it
// after every other unload function, which may still end threads.
__attribute__((destructor(101))) void DeleteReleaseKey() {
  if (g_release_key_valid.exchange(false)) pthread_key_delete(g_release_key);
}

// Null once the thread's values were released at its end.
ThreadValues* ValuesForStore() {
  if (t_values == nullptr && !t_values_released) {
    pthread_once(&g_release_key_once, CreateReleaseKey);
    if (!g_release_key_valid) return nullptr;
    ThreadValues* values = new (std::nothrow) ThreadValues;
    if (values == nullptr) return nullptr;
    if (pthread_setspecific(g_release_key, values) != 0) {
      delete values;
      return nullptr;
    }
    t_values = values;
  }
  return t_values;
}

int ReportNoSlot() {
  mivolog_report(MIVOLOG_ERROR, kModule, __LINE__, "out of memory!");
  errno = ENOMEM;
  return ENOMEM;
}

// Stores `value` under `key` for the calling thread: 0, 12 when the key has
// no slot, 1 when the thread cannot hold values.
int Store(u32 key, void* value) {
  const SlotRef ref = GetRegistry().Acquire(key);
  if (ref.slot == 0) return ReportNoSlot();
  ThreadValues* values = ValuesForStore();
  if (values == nullptr) return 1;
  values->generation[ref.slot] = ref.generation;
  values->value[ref.slot] = value;
  return 0;
}

// The system's thread name holds 15 bytes; cut there without splitting a
// UTF-8 character.
void SetSystemName(const char* name) {
  char short_name[16];
  size_t length = strnlen(name, 15);
  if (length == 15 && (static_cast<unsigned char>(name[15]) & 0xC0) == 0x80) {
    while (length > 0 &&
           (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
      --length;
    }
  }
  memcpy(short_name, name, length);
  short_name[length] = '\0';
  pthread_setname_np(pthread_self(), short_name);  // a refusal changes nothing
}

}  // namespace

int mivothread_registry_slot(u32 key) {
  const SlotRef ref = GetRegistry().Acquire(key);
  return ref.slot == 0 ? -1 : ref.slot;
}

int mivothread_registry_lookup(u32 key) {
  return GetRegistry().Lookup(key).slot;
}

void mivothread_registry_init(void) { GetRegistry().Clear(); }

void mivothread_registry_cleanup(void) { GetRegistry().Clear(); }

int mivothread_setspecific(u32 key, void* value) {
  if (key > MIVOTHREAD_KEY_MAX) {
    mivolog_report(MIVOLOG_ERROR, kModule, __LINE__,
                   "key[%u] exceeds max value[%u]!", key,
                   MIVOTHREAD_KEY_MAX + 1u);
    errno = ERANGE;
    return ERANGE;
  }
  return Store(key, value);
}

int mivothread_setspecific_any(u32 key, void* value) {
  return Store(key, value);
}

void* mivothread_getspecific(u32 key) {
  if (t_values == nullptr) return nullptr;
  const SlotRef ref = GetRegistry().Lookup(key);
  if (ref.slot == 0 || t_values->generation[ref.slot] != ref.generation) {
    return nullptr;
  }
  return t_values->value[ref.slot];
}

int mivothread_setname(const char* name) {
  std::unique_ptr<char[]> copy;
  if (name != nullptr) {
    const size_t size = strlen(name) + 1;
    copy.reset(new (std::nothrow) char[size]);
    if (copy == nullptr) return 1;
    memcpy(copy.get(), name, size);
  }
  const int result = Store(MIVOTHREAD_KEY_NAME, copy.get());
  if (result != 0) return result;
  t_values->name = std::move(copy);  // frees the previous name
  if (name != nullptr) SetSystemName(name);
  return 0;
}

const char* mivothread_getname(void) {
  return static_cast<const char*>(mivothread_getspecific(MIVOTHREAD_KEY_NAME));
}

void mivothread_release_values(void) {
  ThreadValues* values = t_values;
  if (values == nullptr) return;
  if (g_release_key_valid) pthread_setspecific(g_release_key, nullptr);
  ReleaseValues(values);
}
