// Process-wide DNS front end: to which addresses, in which order, should a
// connection to a host name be tried right now.
//
// Answers come from per-domain caches ordered by what earlier connections
// experienced (see DNSCache). A domain with nothing cached is resolved while
// the caller waits, at most its time-out; a domain with expired addresses is
// answered from the cache at once and refreshed in the background. Every
// network change empties the caches.
//
// The HTTP engine calls DNSResolve before each try and DNSFeedback after it;
// the document controller calls Init, PreResolveDomain, SetFlexibleDomain,
// SetBackupInfo and, at shutdown, UnInit. Every operation may be called from
// any thread.
#ifndef MIVO_KERNEL_MIVO_CONNECTION_DNS_H_
#define MIVO_KERNEL_MIVO_CONNECTION_DNS_H_

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "kernel/mivo_dns_resolve_request.h"
#include "kernel/mivo_dns_result.h"
#include "kernel/modules/dns/mivo_connection_app_info.h"
#include "kernel/modules/dns/mivons_records.h"
#include "xplatform/common/mivodefs.h"

namespace MIVO {
namespace CONNECTION {

class DNSImpl;

// Init's failure result, the network library's init-failure code.
const int kDNSInitFailed = 1100001;

// The backup host name and IPv4 address the document controller gives
// SetBackupInfo for the flexible domain: the system's own fallback servers.
struct DNSBackupSetting {
  std::string domain;
  std::string ip;
};
DNSBackupSetting GetDNSBackupSetting();
// Replaces the setting for the rest of the process (tests point it at
// addresses of the private test network).
void SetDNSBackupSetting(const DNSBackupSetting& setting);

class MivoConnectionDNS {
 public:
  // The process's one front end, created on the first call (thread-safe)
  // and kept until the library unloads.
  static std::shared_ptr<MivoConnectionDNS> GetInstance();

  virtual ~MivoConnectionDNS();

  MivoConnectionDNS(const MivoConnectionDNS&) = delete;
  MivoConnectionDNS& operator=(const MivoConnectionDNS&) = delete;

  // Starts the refresh timer on the calling task thread, follows network
  // changes and creates the resolver. 0, or kDNSInitFailed.
  int Init();
  // Stops all of that and forgets every cache and special domain; Init may
  // follow again. Always true.
  bool UnInit();

  // Creates the domain's cache and starts a background resolution.
  void PreResolveDomain(const std::string& domain);
  // The domain whose addresses the name service's init request delivers; it
  // gets separate caches for plain HTTP and HTTPS. Drops the backup data of
  // an earlier flexible domain, so SetBackupInfo comes after it.
  void SetFlexibleDomain(const std::string& domain);
  // Where to turn when `domain` does not work. For the flexible domain the
  // backup domain gets caches of its own with `domain` as its backup.
  void SetBackupInfo(const std::string& domain, const std::string& backupDomain,
                     const std::string& backupIp);

  // The addresses to try for `domain`, best first, with its backup domain
  // and address. Waits up to `timeout` ms only when nothing is cached.
  DNSResult DNSResolve(const std::string& domain, int timeout, bool isHttps);
  // Records how connecting to `ip` for `domain` fared (kFeedback*). For the
  // flexible, backup and dispatch domains only the cache of the scheme used
  // learns it.
  void DNSFeedback(const std::string& domain, const std::string& ip,
                   bool isHttps, int type);

  // One source only: the operating system's resolver, or the name service
  // (nothing unless it is enabled).
  DNSResult LocalDNSResolve(const std::string& domain, int timeout);
  DNSResult MivoNSResolve(const std::string& domain, int timeout);

  void EnableMivoNS(bool enable);
  // 0: local resolver first; any other value: name service first.
  void SetDNSStrategy(int strategy);
  void SetAppointedIp(const std::string& domain, const std::string& ip);
  void SetUnifyDispatchDomain(const std::string& httpDomain,
                              const std::string& quicDomain);
  // `source` 0, 1 or 2.
  void SetNameServiceAddress(const NameServiceAddressList& addresses,
                             int source);
  void SetAppInfo(const ConnectionAppInfo& appInfo);
  // False when not initialised, for an empty function or a time-out of 0.
  bool GetNetworkTraceConfig(int timeout, const NetworkTraceConfigCallback& function);
  bool GetNtpServerConfig(int timeout, const NtpServerConfigCallback& function);

  // Observers of the resolutions (see DNSResolveRequest); effective while
  // initialised. Nothing in the libraries sets them.
  void SetLocalDNSEventCallback(const LocalDNSEventCallback& function);
  void SetMivoNSInitEventCallback(const MivoNSEventCallback& function);
  void SetMivoNSResolveEventCallback(const MivoNSEventCallback& function);
  void SetMivoNSEntranceCallback(const MivoNSEntranceCallback& function);
  void SetMivoNSInitValueCallback(const MivoNSInitValueCallback& function);

 private:
  MivoConnectionDNS();

  const std::shared_ptr<DNSImpl> impl_;
};

}  // namespace CONNECTION
}  // namespace MIVO

#endif  // MIVO_KERNEL_MIVO_CONNECTION_DNS_H_
