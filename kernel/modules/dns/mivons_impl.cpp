#include "kernel/modules/dns/mivons_impl.h"

#include <mutex>
#include <utility>

namespace MIVO {
namespace CONNECTION {
namespace {

// The library's own transports. None is built in yet, so every attempt is
// refused and a request with addresses ends at once with an empty result.
std::unique_ptr<MivoNSImpl> CreateBuiltInImpl(int32_t /*protocol*/,
                                              MivoNSRequestKind /*kind*/,
                                              const ConnectionAppInfo&) {
  return nullptr;
}

struct FactorySlot {
  std::mutex mutex;
  MivoNSImplFactory factory;  // empty: the built-in one
};

FactorySlot& Slot() {
  static FactorySlot* slot = new FactorySlot;  // used by threads at exit
  return *slot;
}

}  // namespace

std::unique_ptr<MivoNSImpl> CreateMivoNSImpl(int32_t protocol,
                                             MivoNSRequestKind kind,
                                             const ConnectionAppInfo& appInfo) {
  MivoNSImplFactory factory;
  {
    std::lock_guard<std::mutex> hold(Slot().mutex);
    factory = Slot().factory;
  }
  if (!factory) return CreateBuiltInImpl(protocol, kind, appInfo);
  return factory(protocol, kind, appInfo);
}

void SetMivoNSImplFactory(MivoNSImplFactory factory) {
  std::lock_guard<std::mutex> hold(Slot().mutex);
  Slot().factory = std::move(factory);
}

}  // namespace CONNECTION
}  // namespace MIVO
