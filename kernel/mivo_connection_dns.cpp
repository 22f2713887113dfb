/*
 * Passes each call on the DNS front end straight to one DNSImpl and keeps a process-wide backup
 * setting beside it. The front end adds no lock, cache or argument check of its own, so results
 * and refusals are those of the implementation. The setting is a single slot behind a mutex,
 * copied out and replaced as a whole. Replacing it does not reach the DNSImpl; a caller has to
 * read it and hand the values to SetBackupInfo.
 */
#include "kernel/mivo_connection_dns.h"

#include <mutex>

#include "kernel/mivo_dns_impl.h"

namespace MIVO {
namespace CONNECTION {
namespace {

// The fallback servers of the document service.
const char kDefaultBackupDomain[] = "backup.mivofolio.com";
const char kDefaultBackupIp[] = "203.0.113.80";

// The mutex is built on the first call, and the language makes that thread-safe, so it is ready
// even for callers that run during static initialisation.
std::mutex& BackupSettingLock() {
  static std::mutex lock;
  return lock;
}

// Hands out a reference to the shared slot, so the caller must hold BackupSettingLock for as long
// as it uses it.
DNSBackupSetting& BackupSettingSlot() {
  // Never destroyed: lookups may still run while the process exits.
  static DNSBackupSetting* const setting =
      new DNSBackupSetting{kDefaultBackupDomain, kDefaultBackupIp};
  return *setting;
}

}  // namespace

DNSBackupSetting GetDNSBackupSetting() {
  std::lock_guard<std::mutex> hold(BackupSettingLock());
  // The copy is made before the lock is released, so the caller's strings do not change with a
  // later replacement.
  return BackupSettingSlot();
}

void SetDNSBackupSetting(const DNSBackupSetting& setting) {
  std::lock_guard<std::mutex> hold(BackupSettingLock());
  // Both strings change under one lock, so a reader cannot get the new domain with the old
  // address.
  BackupSettingSlot() = setting;
}

std::shared_ptr<MivoConnectionDNS> MivoConnectionDNS::GetInstance() {
  // Uses new because the constructor is private and std::make_shared could not call it.
  static const std::shared_ptr<MivoConnectionDNS> instance(
      new MivoConnectionDNS());
  return instance;
}

// The pointer is set here and is const, so the methods below need no null check and the same
// DNSImpl serves every Init and UnInit.
MivoConnectionDNS::MivoConnectionDNS() : impl_(std::make_shared<DNSImpl>()) {}

MivoConnectionDNS::~MivoConnectionDNS() = default;

// Turns true into 0, so success is the false value here; UnInit keeps the opposite sense.
int MivoConnectionDNS::Init() { return impl_->Init() ? 0 : kDNSInitFailed; }

bool MivoConnectionDNS::UnInit() { return impl_->UnInit(); }

void MivoConnectionDNS::PreResolveDomain(const std::string& domain) {
  impl_->PreResolveDomain(domain);
}

void MivoConnectionDNS::SetFlexibleDomain(const std::string& domain) {
  impl_->SetFlexibleDomain(domain);
}

// All three parameters are strings, so a wrong order compiles; the address comes last.
void MivoConnectionDNS::SetBackupInfo(const std::string& domain,
                                      const std::string& backupDomain,
                                      const std::string& backupIp) {
  impl_->SetBackupInfo(domain, backupDomain, backupIp);
}

// Runs on the caller's thread, so a domain with nothing cached holds that thread for up to the
// time-out. An int and a bool convert silently into each other, so swapping the last two arguments
// would compile.
DNSResult MivoConnectionDNS::DNSResolve(const std::string& domain, int timeout,
                                        bool isHttps) {
  return impl_->DNSResolve(domain, timeout, isHttps);
}

// The scheme flag comes before the feedback type; swapped, the type would shrink to true or false
// without an error.
void MivoConnectionDNS::DNSFeedback(const std::string& domain,
                                    const std::string& ip, bool isHttps,
                                    int type) {
  impl_->DNSFeedback(domain, ip, isHttps, type);
}

DNSResult MivoConnectionDNS::LocalDNSResolve(const std::string& domain,
                                             int timeout) {
  return impl_->LocalDNSResolve(domain, timeout);
}

DNSResult MivoConnectionDNS::MivoNSResolve(const std::string& domain,
                                           int timeout) {
  return impl_->MivoNSResolve(domain, timeout);
}

void MivoConnectionDNS::EnableMivoNS(bool enable) {
  impl_->EnableMivoNS(enable);
}

void MivoConnectionDNS::SetDNSStrategy(int strategy) {
  impl_->SetDNSStrategy(strategy);
}

void MivoConnectionDNS::SetAppointedIp(const std::string& domain,
                                       const std::string& ip) {
  impl_->SetAppointedIp(domain, ip);
}

void MivoConnectionDNS::SetUnifyDispatchDomain(const std::string& httpDomain,
                                               const std::string& quicDomain) {
  impl_->SetUnifyDispatchDomain(httpDomain, quicDomain);
}

void MivoConnectionDNS::SetNameServiceAddress(
    const NameServiceAddressList& addresses, int source) {
  impl_->SetNameServiceAddress(addresses, source);
}

void MivoConnectionDNS::SetAppInfo(const ConnectionAppInfo& appInfo) {
  impl_->SetAppInfo(appInfo);
}

bool MivoConnectionDNS::GetNetworkTraceConfig(
    int timeout, const NetworkTraceConfigCallback& function) {
  return impl_->GetNetworkTraceConfig(timeout, function);
}

bool MivoConnectionDNS::GetNtpServerConfig(
    int timeout, const NtpServerConfigCallback& function) {
  return impl_->GetNtpServerConfig(timeout, function);
}

// This and the other callback setters pass an empty function on as it is.
void MivoConnectionDNS::SetLocalDNSEventCallback(
    const LocalDNSEventCallback& function) {
  impl_->SetLocalDNSEventCallback(function);
}

void MivoConnectionDNS::SetMivoNSInitEventCallback(
    const MivoNSEventCallback& function) {
  impl_->SetMivoNSInitEventCallback(function);
}

void MivoConnectionDNS::SetMivoNSResolveEventCallback(
    const MivoNSEventCallback& function) {
  impl_->SetMivoNSResolveEventCallback(function);
}

void MivoConnectionDNS::SetMivoNSEntranceCallback(
    const MivoNSEntranceCallback& function) {
  impl_->SetMivoNSEntranceCallback(function);
}

void MivoConnectionDNS::SetMivoNSInitValueCallback(
    const MivoNSInitValueCallback& function) {
  impl_->SetMivoNSInitValueCallback(function);
}

}  // namespace CONNECTION
}  // namespace MIVO
