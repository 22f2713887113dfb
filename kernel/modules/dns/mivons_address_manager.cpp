/*
 * Turns three separately kept address lists into one list of groups and walks it by the results
 * that requests report. A set call stores one list and rebuilds the groups; a reader gets the last
 * good address or else the group at current_index_; a failure report can advance that index, and a
 * success report pins one address. This shared state sits behind one lock, which the setter, the
 * reader and both report methods take.
 */
#include "kernel/modules/dns/mivons_address_manager.h"

#include "xplatform/common/mivolog.h"

#define NS_ADDR_LOG(fmt, ...)                                      \
  mivolog_write(1, MIVOLOG_NOTICE, "MivoNSAddrMgr", __LINE__, fmt, \
                ##__VA_ARGS__)

namespace MIVO {
namespace CONNECTION {
namespace {

NameServiceAddress WithProtocol(const NameServiceAddress& address,
                                int32_t protocol) {
  NameServiceAddress copy = address;
  copy.protocol = protocol;
  return copy;
}

NameServiceAddress AsUDP(const NameServiceAddress& address) {
  return WithProtocol(address, kMivoNSProtocolUDP);
}

NameServiceAddress AsTCP(const NameServiceAddress& address) {
  return WithProtocol(address, kMivoNSProtocolTCP);
}

}  // namespace

MivoNSAddressManager::MivoNSAddressManager() = default;

MivoNSAddressManager::~MivoNSAddressManager() {
  NS_ADDR_LOG("[MivoNSAddressManager::~MivoNSAddressManager]");
}

void MivoNSAddressManager::SetNameServiceAddress(
    const NameServiceAddressList& addresses, int32_t source) {
  NS_ADDR_LOG(
      "[MivoNSAddressManager::SetNameServiceAddress] source %d, "
      "addresses count %d",
      source, static_cast<int>(addresses.size()));
  std::lock_guard<std::recursive_mutex> hold(lock_);
  switch (source) {
    case 0:
      source0_ = addresses;
      break;
    case 1:
      source1_ = addresses;
      break;
    case 2:
      source2_ = addresses;
      break;
    default:
      break;
  }
  UpdateTotalAddressList();
}

void MivoNSAddressManager::UpdateTotalAddressList() {
  // The setter already holds lock_ at this point; locking again works only because the mutex is
  // recursive.
  std::lock_guard<std::recursive_mutex> hold(lock_);
  total_list_.clear();
  current_index_ = 0;
  // An empty host is what marks the last good address as absent. Left set, it would go on hiding
  // the new groups from GetCurrentAddressGroup.
  last_good_address_.host.clear();
  last_good_address_.port = 0;

  // The name service's own addresses: the first UDP one alone, then UDP and
  // TCP in pairs. Without UDP entries they give no group.
  NameServiceAddressList udp;
  NameServiceAddressList tcp;
  for (const NameServiceAddress& entry : source2_) {
    if (entry.protocol == kMivoNSProtocolUDP) {
      udp.push_back(entry);
    } else if (entry.protocol == kMivoNSProtocolTCP) {
      tcp.push_back(entry);
    }
  }
  if (!udp.empty()) total_list_.push_back({udp[0]});
  // UDP starts at its second entry and TCP at its first: u0, u1, u2 with t0 give [u0] and [u1 t0],
  // and u2 is left out because the shorter side ends the pairing.
  for (size_t i = 1, j = 0; i < udp.size() && j < tcp.size(); ++i, ++j) {
    total_list_.push_back({udp[i], tcp[j]});
  }

  if (!source1_.empty()) {
    // The stored protocol is ignored. The first address goes out over UDP alone, then again in its
    // pair, so n addresses give n + 1 groups.
    total_list_.push_back({AsUDP(source1_[0])});
    for (const NameServiceAddress& entry : source1_) {
      total_list_.push_back({AsUDP(entry), AsTCP(entry)});
    }
  }

  if (source0_.size() == 1) {
    total_list_.push_back({AsUDP(source0_[0])});
    total_list_.push_back({AsTCP(source0_[0])});
  } else if (source0_.size() >= 2) {
    // Pairs two hosts per protocol, where source 1 pairs two protocols per host; a third address
    // is not used.
    total_list_.push_back({AsUDP(source0_[0]), AsUDP(source0_[1])});
    total_list_.push_back({AsTCP(source0_[0]), AsTCP(source0_[1])});
  }

  NS_ADDR_LOG(
      "[MivoNSAddressManager::UpdateTotalAddressList] total list "
      "count %d",
      static_cast<int>(total_list_.size()));
}

NameServiceAddressList MivoNSAddressManager::GetCurrentAddressGroup() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  if (HasLastGoodAddress()) return {last_good_address_};
  if (total_list_.empty()) return {};
  if (current_index_ >= total_list_.size()) current_index_ = 0;
  return total_list_[current_index_];
}

void MivoNSAddressManager::NameServiceRequestFailed(
    const NameServiceAddress& address) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  NS_ADDR_LOG(
      "[MivoNSAddressManager::NameServiceRequestFailed] address %s, "
      "index %u, totalList size %d",
      address.host.c_str(), current_index_,
      static_cast<int>(total_list_.size()));
  if (HasLastGoodAddress() && address.host == last_good_address_.host) {
    last_good_address_.host.clear();
    last_good_address_.port = 0;
    AdvanceIndex();
  } else if (current_index_ < total_list_.size()) {
    for (const NameServiceAddress& member : total_list_[current_index_]) {
      // The port is not compared. The break keeps a group with the same address twice, as source 0
      // of b and b gives, from moving two steps on one failure.
      if (member.host == address.host && member.protocol == address.protocol) {
        AdvanceIndex();
        break;
      }
    }
  }
  NS_ADDR_LOG("[MivoNSAddressManager::NameServiceRequestFailed] next index %d",
              static_cast<int>(current_index_));
}

void MivoNSAddressManager::NameServiceRequestSuccessed(
    const NameServiceAddress& address) {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  NS_ADDR_LOG("[MivoNSAddressManager::NameServiceRequestSuccessed] address %s",
              address.host.c_str());
  // Taken as reported, whether or not a group holds it; an empty host leaves no last good address.
  last_good_address_ = address;
}

std::vector<NameServiceAddressList>
MivoNSAddressManager::GetTotalAddressListForTesting() {
  std::lock_guard<std::recursive_mutex> hold(lock_);
  return total_list_;
}

void MivoNSAddressManager::AdvanceIndex() {
  // Guards the modulo against a zero divisor; with four groups, index 3 wraps to 0.
  if (total_list_.empty()) return;
  current_index_ = static_cast<u32>((current_index_ + 1) % total_list_.size());
}

}  // namespace CONNECTION
}  // namespace MIVO
