#include "testing/standin/mivo_standin_host.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

extern char** environ;

namespace mivo_testing {
namespace {

// Longest wait for one answer line; the counted waits carry their own
// (shorter) limits inside the stand-in.
constexpr int kAnswerTimeoutMs = 180000;

// The target without its query; leading slashes collapse to one, as the
// stand-in routes them ("//doc/x" is "/doc/x").
std::string SplitPath(const std::string& target) {
  std::string path = target.substr(0, target.find('?'));
  const size_t first = path.find_first_not_of('/');
  // For "//doc/x?a=1" the path is "//doc/x" and first is 2, so one character goes. npos is also
  // greater than 1, hence the second test: an empty path or one of slashes alone stays as it is.
  if (first > 1 && first != std::string::npos) path.erase(0, first - 1);
  return path;
}

}  // namespace

std::string StandInHost::SourceFolder() { return MIVO_STANDIN_DIR; }

std::string StandInHost::EmbeddedDeployment() {
  return SourceFolder() + "/../../config/deployment.conf";
}

bool StandInHost::WriteNamespaceDeployment(const std::string& rootCertPath,
                                           const std::string& path) {
  std::ifstream in(SourceFolder() + "/standin-deployment.conf");
  if (!in) return false;
  std::stringstream text;
  text << in.rdbuf() << "root_ca_bundle_file = " << rootCertPath << "\n";
  std::ofstream out(path, std::ios::trunc);
  out << text.str();
  // Closing flushes what is still buffered, so a write that fails only then also shows in the
  // returned state.
  out.close();
  return static_cast<bool>(out);
}

std::vector<std::string> StandInHost::NamespaceHostNames() {
  return {"docs.test", "api.test",  "backup.test",
          "cdn1.test", "cdn2.test", "bucket.docs.test"};
}

StandInOptions StandInHost::NamespaceOptions(
    const std::string& certPath, const std::string& keyPath,
    const std::string& rootCertPath, const std::string& deploymentPath) {
  StandInOptions options;
  options.certPath = certPath;
  options.keyPath = keyPath;
  options.rootCertPath = rootCertPath;
  options.deploymentFiles = {EmbeddedDeployment(), deploymentPath};
  options.listen = {"127.0.0.2:443", "127.0.0.3:443", "127.0.0.6:443",
                    "127.0.0.7:443"};
  return options;
}

StandInHost::StandInHost(const StandInOptions& options) {
  int pair[2];
  // Close-on-exec keeps both descriptors out of the child; the copies made by dup2 below lack that
  // flag and survive as its 0 and 1.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
  std::vector<std::string> args = {
      "/usr/bin/python3", "-B", SourceFolder() + "/mivo_standin.py",
      "--cert", options.certPath, "--key", options.keyPath,
      "--root-cert", options.rootCertPath};
  for (const std::string& file : options.deploymentFiles) {
    args.push_back("--deployment");
    args.push_back(file);
  }
  for (const std::string& address : options.listen) {
    args.push_back("--listen");
    args.push_back(address);
  }
  std::vector<char*> argv;
  // argv points into the strings of args, so args must not change until the spawn is done.
  for (std::string& arg : args) argv.push_back(&arg[0]);
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
  posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
  pid_t pid = -1;
  const int spawned =
      posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With this copy left open, the child's exit would not end the stream, and ReadLine would sit
  // out its full timeout.
  close(pair[1]);
  channel_ = pair[0];
  if (spawned != 0) return;
  pid_ = pid;

  std::lock_guard<std::mutex> hold(lock_);
  // "ready 8001 8002" gives the ports 8001 and 8002. After a timeout or an early exit the line is
  // empty and ports_ gets nothing.
  std::istringstream ready(ReadLine());
  std::string word;
  ready >> word;
  if (word != "ready") return;
  int port;
  while (ready >> port) ports_.push_back(port);
}

StandInHost::~StandInHost() {
  if (pid_ > 0) {
    Command("quit");
    // Ends the child's input even if "quit" got no answer; waitpid then blocks until the child has
    // exited.
    shutdown(channel_, SHUT_RDWR);
    int status;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (channel_ >= 0) close(channel_);
}

// The caller holds lock_. One recv may bring part of a line or several: after "ok 1\nGET" the call
// returns "ok 1" and "GET" waits in pending_ for its rest. An empty result means a timeout, a
// closed channel or an empty line alike.
std::string StandInHost::ReadLine() {
  for (;;) {
    const size_t end = pending_.find('\n');
    if (end != std::string::npos) {
      std::string line = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      return line;
    }
    struct pollfd wait = {channel_, POLLIN, 0};
    if (poll(&wait, 1, kAnswerTimeoutMs) <= 0) return "";
    char buffer[4096];
    const ssize_t got = recv(channel_, buffer, sizeof(buffer), 0);
    if (got <= 0) {
      if (got < 0 && errno == EINTR) continue;
      return "";
    }
    pending_.append(buffer, static_cast<size_t>(got));
  }
}

// Reads exactly one answer line, so a command answered with several needs its own reader, as in
// Requests.
std::string StandInHost::Command(const std::string& line) {
  std::lock_guard<std::mutex> hold(lock_);
  if (channel_ < 0) return "";
  const std::string text = line + "\n";
  size_t sent = 0;
  while (sent < text.size()) {
    // send may take only part of the text, hence the loop. MSG_NOSIGNAL turns a write to an exited
    // child into an error instead of a SIGPIPE that would end the test process.
    const ssize_t n = send(channel_, text.data() + sent, text.size() - sent,
                           MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return "";
    sent += static_cast<size_t>(n);
  }
  return ReadLine();
}

bool StandInHost::Ok(const std::string& line) {
  // A failed exchange gives "", which compares unequal and so counts as not ok.
  return Command(line).compare(0, 2, "ok") == 0;
}

std::vector<StandInRequest> StandInHost::Requests() {
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<StandInRequest> found;
  // Sent directly because Command would lock lock_ a second time, and the lock must last until the
  // final line of the list is read.
  if (send(channel_, "requests\n", 9, MSG_NOSIGNAL) != 9) return found;
  std::istringstream head(ReadLine());
  std::string ok;
  size_t count = 0;
  if (!(head >> ok >> count) || ok != "ok") return found;
  for (size_t i = 0; i < count; ++i) {
    std::istringstream fields(ReadLine());
    StandInRequest request;
    fields >> request.method >> request.target >> request.sni;
    if (request.sni == "-") request.sni.clear();
    request.path = SplitPath(request.target);
    found.push_back(request);
  }
  return found;
}

std::vector<StandInRequest> StandInHost::RequestsFor(const std::string& path) {
  std::vector<StandInRequest> found;
  for (StandInRequest& request : Requests()) {
    if (request.path == path) found.push_back(std::move(request));
  }
  return found;
}

// Sends for example "wait-held 2 5000" and takes 2 from "ok 2"; a failed or malformed answer
// counts as 0. lock_ is held throughout, so other threads' commands wait too, and timeoutMs has to
// stay below kAnswerTimeoutMs.
size_t StandInHost::CountedWait(const char* command, size_t count,
                                int timeoutMs) {
  std::istringstream answer(Command(std::string(command) + " " +
                                    std::to_string(count) + " " +
                                    std::to_string(timeoutMs)));
  std::string ok;
  size_t got = 0;
  if (!(answer >> ok >> got) || ok != "ok") return 0;
  return got;
}

size_t StandInHost::WaitForRequests(size_t count, int timeoutMs) {
  return CountedWait("wait-requests", count, timeoutMs);
}

bool StandInHost::WaitForMoreRequestsFor(const std::string& path,
                                         size_t seen, int timeoutMs) {
  for (;;) {
    // One snapshot for both counts: a request arriving between two reads
    // would be counted in the total but not seen on its path, and the wait
    // would then be for a request that never comes.
    const std::vector<StandInRequest> all = Requests();
    size_t onPath = 0;
    for (const StandInRequest& request : all) onPath += request.path == path;
    if (onPath > seen) return true;
    // With 5 requests in the snapshot this waits for a 6th of whatever path: an answer of 6 leads
    // to another look, 5 or less ends in false. timeoutMs limits each round, not the whole call.
    if (WaitForRequests(all.size() + 1, timeoutMs) <= all.size()) {
      return false;
    }
  }
}

size_t StandInHost::WaitForHeld(size_t count, int timeoutMs) {
  return CountedWait("wait-held", count, timeoutMs);
}

size_t StandInHost::WaitForHeldClientsClosed(size_t count, int timeoutMs) {
  return CountedWait("wait-client-closed", count, timeoutMs);
}

}  // namespace mivo_testing
