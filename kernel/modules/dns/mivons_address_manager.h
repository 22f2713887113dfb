// Knows where the name-service servers are. Addresses arrive from three
// sources and are merged into one ordered list of groups; a group holds the
// one or two addresses a request tries at the same time. The manager
// remembers the address that last answered and, while it has one, offers
// only that address; a failure moves it on to the next group.
//
// Sources: 2 holds the addresses the name service itself returned, each
// tried over its own protocol; 0 and 1 hold addresses given from outside,
// each tried over both UDP and TCP.
//
// Every operation may be called from any thread; the manager locks itself
// and hands out copies.
#ifndef MIVO_KERNEL_MODULES_DNS_MIVONS_ADDRESS_MANAGER_H_
#define MIVO_KERNEL_MODULES_DNS_MIVONS_ADDRESS_MANAGER_H_

#include <cstdint>
#include <mutex>
#include <vector>

#include "kernel/modules/dns/mivons_records.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

typedef std::vector<NameServiceAddress> NameServiceAddressList;

class MivoNSAddressManager {
 public:
  MivoNSAddressManager();
  ~MivoNSAddressManager();

  MivoNSAddressManager(const MivoNSAddressManager&) = delete;
  MivoNSAddressManager& operator=(const MivoNSAddressManager&) = delete;

  // Replaces the list of `source` (0, 1 or 2; any other number replaces
  // nothing) and rebuilds the groups, which restarts the rotation: first
  // group, no last good address.
  void SetNameServiceAddress(const NameServiceAddressList& addresses,
                             int32_t source);

  // The addresses to try now: the last good address alone while there is
  // one, otherwise a copy of the current group (empty when there is none).
  NameServiceAddressList GetCurrentAddressGroup();

  // A request to `address` failed: forgets it when it was the last good
  // address, and moves on to the next group when it was that address or a
  // member (same host and protocol) of the current group.
  void NameServiceRequestFailed(const NameServiceAddress& address);

  // `address` answered: it becomes the last good address.
  void NameServiceRequestSuccessed(const NameServiceAddress& address);

  // The merged groups, for tests and diagnostics.
  std::vector<NameServiceAddressList> GetTotalAddressListForTesting();

 private:
  // Rebuilds total_list_ from the three sources; lock_ held.
  void UpdateTotalAddressList();
  // Moves current_index_ to the next group, wrapping; lock_ held.
  void AdvanceIndex();
  bool HasLastGoodAddress() const { return !last_good_address_.host.empty(); }

  std::recursive_mutex lock_;
  std::vector<NameServiceAddressList> total_list_;
  u32 current_index_ = 0;
  NameServiceAddress last_good_address_;  // set while its host is not empty
  NameServiceAddressList source1_;
  NameServiceAddressList source0_;
  NameServiceAddressList source2_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MODULES_DNS_MIVONS_ADDRESS_MANAGER_H_
