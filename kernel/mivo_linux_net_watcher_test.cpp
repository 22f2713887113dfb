#include "kernel/mivo_linux_net_watcher.h"

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "kernel/mivo_linux_net_probe.h"
#include "kernel/mivo_net_monitor.h"
#include "kernel/mivo_net_monitor_impl.h"
#include "testing/mivo_thread_limit_testing.h"
#include "testing/mivolog_capture.h"
#include "testing/netns/mivo_netns.h"

namespace MIVO {
namespace CONNECTION {
namespace {

using Dns = std::vector<std::string>;

const auto kWait = std::chrono::seconds(5);

// Types a monitor reported, for waiting on from the test thread.
class TypeLog {
 public:
  MonitorDelegate Delegate() {
    return [this](MivoConnectionNetType type) {
      std::lock_guard<std::mutex> hold(mutex_);
      types_.push_back(type);
      changed_.notify_all();
    };
  }
  // Waits until `count` reports arrived; false after the bounded wait.
  bool WaitForCount(size_t count) {
    std::unique_lock<std::mutex> hold(mutex_);
    return changed_.wait_for(hold, kWait, [&] { return types_.size() >= count; });
  }
  std::vector<MivoConnectionNetType> types() {
    std::lock_guard<std::mutex> hold(mutex_);
    return types_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<MivoConnectionNetType> types_;
};

class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/mivo_netwatch_XXXXXX";
    path_ = mkdtemp(pattern);
  }
  ~TempFolder() {
    for (const std::string& name : {"resolv.conf", "resolv.conf.new"}) {
      unlink((path_ + "/" + name).c_str());
    }
    rmdir(path_.c_str());
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

void WriteText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::trunc);
  out << text;
}

TEST(LinuxNetProbe, NameServerLines) {
  struct Case {
    const char* text;
    Dns servers;
  };
  const Case cases[] = {
      {"nameserver 10.0.0.1\nnameserver ::1\n", {"10.0.0.1", "::1"}},
      {"# generated\nsearch example\n  nameserver 10.0.0.2  # office\n"
       "options ndots:1\n",
       {"10.0.0.2"}},
      {"#nameserver 10.0.0.3\n;nameserver 10.0.0.4\nnameserver\n", {""}},
      {"nameservers 10.0.0.5\n", {""}},
      {"", {""}},
      {"nameserver 10.0.0.6", {"10.0.0.6"}},
  };
  for (const Case& c : cases) {
    Dns servers;
    ParseNameServers(c.text, &servers);
    EXPECT_EQ(servers, c.servers) << c.text;
  }
}

TEST(LinuxNetProbe, UnreadableConfigurationLeavesListAlone) {
  Dns servers = {"kept"};
  EXPECT_FALSE(ReadNameServers("/nonexistent/resolv.conf", &servers));
  EXPECT_EQ(servers, Dns{"kept"});

  TempFolder folder;
  WriteText(folder.file("resolv.conf"), "nameserver 10.0.0.1\n");
  EXPECT_TRUE(ReadNameServers(folder.file("resolv.conf"), &servers));
  EXPECT_EQ(servers, (Dns{"kept", "10.0.0.1"}));
}

TEST(NetMonitorLinux, StartAndStopTwiceAnswerOneWithWarnings) {
  TempFolder folder;
  WriteText(folder.file("resolv.conf"), "nameserver 10.0.0.1\n");
  mivo_testing::LogCapture log;
  auto monitor = std::make_shared<NetMonitorLinux>(folder.file("resolv.conf"));
  ASSERT_EQ(monitor->Init(), 0);
  EXPECT_EQ(monitor->Start(), 0);
  EXPECT_EQ(monitor->Start(), 1);
  EXPECT_EQ(monitor->Stop(), 0);
  EXPECT_EQ(monitor->Stop(), 1);
  EXPECT_EQ(monitor->Uninit(), 0);
  int warnings = 0;
  for (const auto& line : log.lines_of(1)) {
    if (line.module == "NetMonitorLinux" && line.level == 2) ++warnings;
  }
  EXPECT_EQ(warnings, 2);
  // Without its watches the monitor cannot start.
  EXPECT_EQ(monitor->Start(), kNetMonitorFailed);
}

// Starts a monitor once the process may start no further thread; exits with
// 0 when Start reported the failure.
void StartOutOfThreadsAndExit() {
  auto monitor = std::make_shared<NetMonitorLinux>("/etc/resolv.conf");
  monitor->Init();
  // Usable while threads can be made.
  if (monitor->Start() != 0 || monitor->Stop() != 0) _exit(2);
  if (!ForbidFurtherThreads()) _exit(3);
  _exit(monitor->Start() == kNetMonitorFailed ? 0 : 5);
}

// A process out of threads: Start reports the failure like any other start
// that cannot be made, instead of throwing through the library's interface.
TEST(NetMonitorLinux, StartWithoutAThreadToSpareFails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(StartOutOfThreadsAndExit(), ::testing::ExitedWithCode(0), "");
}

TEST(NetMonitorLinux, UninitOfARunningMonitorStopsItFirst) {
  TempFolder folder;
  mivo_testing::LogCapture log;
  auto monitor = std::make_shared<NetMonitorLinux>(folder.file("resolv.conf"));
  ASSERT_EQ(monitor->Init(), 0);
  ASSERT_EQ(monitor->Start(), 0);
  EXPECT_EQ(monitor->Uninit(), 0);
  bool warned = false;
  for (const auto& line : log.lines_of(1)) {
    warned |= line.message() ==
              "[NetMonitorLinux::Uninit] STILL MONITORING, going to stop first";
  }
  EXPECT_TRUE(warned);
}

// Rewritten in place (as through a bind mount) or replaced by a rename (as
// by network managers): either way the state is reported again.
TEST(NetMonitorLinux, ResolverConfigurationChangesAreReported) {
  TempFolder folder;
  const std::string path = folder.file("resolv.conf");
  WriteText(path, "nameserver 10.0.0.1\n");
  auto monitor = std::make_shared<NetMonitorLinux>(path);
  TypeLog reports;
  monitor->SetNetChangedDelegate(reports.Delegate());
  ASSERT_EQ(monitor->Init(), 0);
  ASSERT_TRUE(reports.WaitForCount(1));  // Init reports at once
  ASSERT_EQ(monitor->Start(), 0);

  WriteText(path, "nameserver 10.0.0.2\n");
  EXPECT_TRUE(reports.WaitForCount(2)) << "in-place rewrite not seen";
  Dns servers;
  EXPECT_TRUE(monitor->GetDnsSeverInfo(servers));
  EXPECT_EQ(servers, Dns{"10.0.0.2"});

  WriteText(folder.file("resolv.conf.new"), "nameserver 10.0.0.3\n");
  ASSERT_EQ(rename(folder.file("resolv.conf.new").c_str(), path.c_str()), 0);
  EXPECT_TRUE(reports.WaitForCount(3)) << "replacement not seen";
  // The replaced file is watched in turn.
  WriteText(path, "nameserver 10.0.0.4\n");
  EXPECT_TRUE(reports.WaitForCount(4)) << "rewrite after replacement not seen";

  EXPECT_EQ(monitor->Stop(), 0);
  EXPECT_EQ(monitor->Uninit(), 0);
}

// A receiver that stops and drops the monitor from inside one of its reports
// (against the delegate rule) must not leave the watcher thread behind on a
// freed monitor.
TEST(NetMonitorLinux, StoppedAndReleasedFromItsOwnReport) {
  TempFolder folder;
  const std::string path = folder.file("resolv.conf");
  WriteText(path, "nameserver 10.0.0.1\n");
  std::mutex mutex;
  std::condition_variable done;
  bool started = false;
  bool released = false;
  bool deleted = false;
  std::shared_ptr<NetMonitorLinux> monitor(
      new NetMonitorLinux(path), [&](NetMonitorLinux* gone) {
        delete gone;
        std::lock_guard<std::mutex> hold(mutex);
        deleted = true;
        done.notify_all();
      });
  monitor->SetNetChangedDelegate([&](MivoConnectionNetType) {
    std::lock_guard<std::mutex> hold(mutex);
    if (!started || released) return;
    EXPECT_EQ(monitor->Stop(), 0);
    EXPECT_EQ(monitor->Uninit(), 0);
    monitor.reset();
    released = true;
    done.notify_all();
  });
  ASSERT_EQ(monitor->Init(), 0);
  {
    std::lock_guard<std::mutex> hold(mutex);
    ASSERT_EQ(monitor->Start(), 0);
    started = true;
  }
  WriteText(path, "nameserver 10.0.0.2\n");
  std::unique_lock<std::mutex> hold(mutex);
  ASSERT_TRUE(done.wait_for(hold, kWait, [&] { return released; }));
  // The watcher thread drops the last reference once its report returned.
  EXPECT_TRUE(done.wait_for(hold, kWait, [&] { return deleted; }));
}

// The rest needs the private network: it adds interfaces and rewrites the
// resolver configuration of the namespace.
TEST(NetMonitorLinux, VethUpDownAndResolverRewriteInPrivateNetwork) {
  MIVO_REQUIRE_PRIVATE_NETWORK();
  ASSERT_TRUE(mivo::testing::RestoreResolvConf());
  NetMonitorImpl impl;  // the real platform monitor on /etc/resolv.conf
  TypeLog reports;
  u32 id = impl.RegisterMonitorDelegate(reports.Delegate());
  ASSERT_EQ(reports.types(), std::vector<MivoConnectionNetType>{kNetTypeNone})
      << "only loopback exists";

  mivo::testing::VethPair veth;
  ASSERT_TRUE(veth.Create());
  ASSERT_TRUE(veth.AddAddress("192.0.2.1/24"));
  ASSERT_TRUE(veth.SetUp());
  ASSERT_TRUE(reports.WaitForCount(2));
  EXPECT_EQ(reports.types()[1], kNetTypeAlive);
  EXPECT_EQ(impl.GetNetType(), kNetTypeAlive);
  EXPECT_EQ(impl.GetDnsServerList(), Dns{mivo::testing::kDeadNameServer});

  ASSERT_TRUE(mivo::testing::WriteNameServers({"127.0.0.8", "127.0.0.9"}));
  ASSERT_TRUE(reports.WaitForCount(3));
  EXPECT_EQ(reports.types()[2], kNetTypeAlive);
  EXPECT_EQ(impl.GetDnsServerList(), (Dns{"127.0.0.8", "127.0.0.9"}));

  ASSERT_TRUE(veth.SetDown());
  ASSERT_TRUE(reports.WaitForCount(4));
  EXPECT_EQ(reports.types()[3], kNetTypeNone);
  EXPECT_EQ(impl.GetNetType(), kNetTypeNone);

  impl.RemoveMonitorDelegate(id);
  EXPECT_EQ(reports.types().size(), 4u) << "more reports than changes";
  EXPECT_TRUE(mivo::testing::RestoreResolvConf());
}

TEST(MivoConnectionMonitor, OneProcessWideMonitor) {
  auto monitor = MivoConnectionMonitor::GetInstance();
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor, MivoConnectionMonitor::GetInstance());
  EXPECT_EQ(monitor->RegisterMonitorDelegate(MonitorDelegate()), 0u);
  TypeLog reports;
  u32 first = monitor->RegisterMonitorDelegate(reports.Delegate());
  u32 second = monitor->RegisterMonitorDelegate(reports.Delegate());
  EXPECT_NE(first, 0u);
  EXPECT_GT(second, first);
  EXPECT_NE(monitor->GetNetType(), kNetTypeUnknown);
  monitor->RemoveMonitorDelegate(second);
  monitor->RemoveMonitorDelegate(first);
}

}  // namespace
}  // namespace CONNECTION
}  // namespace MIVO
