/*
 * Creates transports for the name-service requests, either through a factory installed at run time
 * or from the TCP and UDP classes. The installed factory sits in one process-wide slot guarded by
 * a mutex, which both public functions go through.
 */
#include "kernel/modules/dns/mivons_impl.h"

#include <mutex>
#include <utility>

#include "kernel/modules/dns/mivons_tcp_impl.h"
#include "kernel/modules/dns/mivons_udp_impl.h"

namespace MIVO {
namespace CONNECTION {
namespace {

// The library's own transports: TCP for protocol 0, UDP for protocol 1.
std::unique_ptr<MivoNSImpl> CreateBuiltInImpl(
    int32_t protocol, MivoNSRequestKind kind, const ConnectionAppInfo& appInfo) {
  if (protocol == kMivoNSProtocolTCP) {
    return std::unique_ptr<MivoNSImpl>(new MivoNSTCPImpl(kind, appInfo));
  }
  if (protocol == kMivoNSProtocolUDP) {
    return std::unique_ptr<MivoNSImpl>(new MivoNSUDPImpl(kind, appInfo));
  }
  return nullptr;
}

struct FactorySlot {
  std::mutex mutex;
  MivoNSImplFactory factory;  // empty: the built-in one
};

FactorySlot& Slot() {
  // Allocated on first use and not deleted, so no static destructor can take the mutex away from a
  // thread still running.
  static FactorySlot* slot = new FactorySlot;  // used by threads at exit
  return *slot;
}

}  // namespace

std::unique_ptr<MivoNSImpl> CreateMivoNSImpl(int32_t protocol,
                                             MivoNSRequestKind kind,
                                             const ConnectionAppInfo& appInfo) {
  MivoNSImplFactory factory;
  {
    // Only the copy is made under the lock. The factory runs after it is released, so it may call
    // SetMivoNSImplFactory or CreateMivoNSImpl itself without deadlocking on this non-recursive
    // mutex.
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
