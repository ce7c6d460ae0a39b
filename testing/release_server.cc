/*
 * Starts nginx through the release script as a child process, waits until it serves, and later
 * reads its access log back as records. Start makes one object per attempt, each with its own port
 * and state directory, and Launch forks the script and polls it. pid_ ties the steps together: it
 * is positive only while a child remains to be reaped, and Stop, which the destructor calls, does
 * nothing otherwise. The log readers parse the whole file afresh on each call, so they hold no
 * position between calls.
 */
#include "testing/release_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/files.h"
#include "testing/tree.h"

namespace brinkvale::test {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kAttempts = 5;
constexpr auto kStartTimeout = std::chrono::seconds(20);
constexpr auto kStopTimeout = std::chrono::seconds(5);

// A port that was free a moment ago; nginx may still lose it to another
// process, which Start() answers by trying again.
ErrorOr<int> PickPort() {
  // The zeroed address asks for port 0, so the kernel picks a free one and getsockname tells
  // which. The socket closes on return, which leaves the port for nginx to bind.
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return Fail(Error::System(errno, "socket"));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Fail(Error::System(errno, "bind"));
  }
  return ntohs(addr.sin_port);
}

bool Accepts(int port) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  return ::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

// A file that does not exist yet reads as empty, which lets Launch poll for the pid file and
// Requests run before anything is logged.
std::string ReadOrEmpty(const std::string& path) {
  auto text = ReadFile(path);
  return text ? *text : std::string();
}

}  // namespace

// Members are initialised in the order of their declaration, so state_ must stay declared before
// state_dir_, and state_dir_ before the two paths built from it.
ReleaseServer::ReleaseServer(std::string root, int port, std::string redirects)
    : state_dir_(state_.path() + "/state & \"$HOME\" ;{x}"),
      root_(std::move(root)),
      port_(port),
      redirects_(std::move(redirects)),
      ca_file_(state_dir_ + "/ca.pem"),
      access_log_(state_dir_ + "/access.log") {}

ReleaseServer::~ReleaseServer() { Stop(); }

ErrorOr<std::unique_ptr<ReleaseServer>> ReleaseServer::Start(const std::string& root, const std::string& redirects) {
  std::optional<Error> last;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    auto port = PickPort();
    if (!port) return Fail(port.error());
    std::unique_ptr<ReleaseServer> server(new ReleaseServer(root, *port, redirects));
    auto launched = server->Launch();
    if (launched) return server;
    // Only a lost port is worth another attempt, since the next round picks a new one. Any other
    // error would come back each time, so it is returned at once.
    if (launched.error().kind() != Error::Kind::kSystem || launched.error().code() != EADDRINUSE) {
      return Fail(launched.error());
    }
    last = launched.error();
  }
  return Fail(*last);
}

ErrorOr<void> ReleaseServer::Launch() {
  const std::string script = std::string(BRINKVALE_SOURCE_DIR) + "/release/release-server.sh";
  const std::string port = std::to_string(port_);
  if (auto made = MkdirAll(state_dir_); !made) return Fail(made.error());
  const std::string console = state_dir_ + "/console.log";
  const std::string pid_file = state_dir_ + "/nginx.pid";
  std::vector<std::string> args = {script, "--root", root_, "--port", port, "--dir", state_dir_};
  if (!redirects_.empty()) {
    const std::string file = state_.path() + "/redirects.in";
    WriteText(file, redirects_);
    args.insert(args.end(), {"--redirects", file});
  }
  // The pointers refer into args, so args must not change from here on. The array is built before
  // the fork because allocating memory is not async-signal-safe.
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  UniqueFd out(::open(console.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (!out || !null) return Fail(Error::System(errno, "open", console));

  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid < 0) return Fail(Error::System(errno, "fork"));
  if (pid == 0) {
    // Only async-signal-safe calls until exec. The server dies with us.
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // If the parent died before prctl took effect, no death signal will come. The changed parent
    // pid reveals this, and the child exits instead of staying behind.
    if (::getppid() != parent) ::_exit(127);
    ::dup2(null.get(), STDIN_FILENO);
    ::dup2(out.get(), STDOUT_FILENO);
    ::dup2(out.get(), STDERR_FILENO);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  pid_ = pid;

  // nginx writes its pid file once its listening socket is open.
  const auto deadline = Clock::now() + kStartTimeout;
  while (Clock::now() < deadline) {
    int status;
    // The child has exited and is now reaped. Clearing pid_ keeps Stop from signalling a pid that
    // the system may have given to another process.
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      std::string log = ReadOrEmpty(console) + ReadOrEmpty(state_dir_ + "/error.log");
      std::string message = fmt::format("release server did not start (status {}): {}", status, log);
      if (log.find("Address already in use") != std::string::npos) {
        return Fail(Error::OfKind(Error::Kind::kSystem, EADDRINUSE, message));
      }
      return Fail(message);
    }
    // Both conditions are needed. A connection alone could be answered by another process that
    // took the port, and the pid file must name our own child, which holds when the script has
    // replaced itself with nginx by exec.
    if (ReadOrEmpty(pid_file) == std::to_string(pid_) + "\n" && Accepts(port_)) return {};
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Stop();
  return Fail("release server did not start in time: " + ReadOrEmpty(state_dir_ + "/error.log"));
}

// Asks for a clean exit with SIGTERM, polls for up to kStopTimeout, then kills the whole process
// group that the child made for itself with setpgid. Each path reaps the child and resets pid_, so
// a second call returns at once.
void ReleaseServer::Stop() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  const auto deadline = Clock::now() + kStopTimeout;
  while (Clock::now() < deadline) {
    if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The process group is the server and its workers, all ours.
  ::kill(-pid_, SIGKILL);
  ::waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

std::string ReleaseServer::url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", port_, path);
}

std::vector<ReleaseServer::LogEntry> ReleaseServer::Requests() const {
  std::vector<LogEntry> entries;
  std::istringstream lines(ReadOrEmpty(access_log_));
  std::string line;
  while (std::getline(lines, line)) {
    // "<connection> <requests> <status> "<request>" <bytes>"
    std::istringstream fields(line);
    LogEntry entry{};
    long requests;
    fields >> entry.connection >> requests >> entry.status;
    auto open = line.find('"');
    auto close = line.rfind('"');
    if (!fields || open == std::string::npos || close <= open) continue;
    entry.request = line.substr(open + 1, close - open - 1);
    entries.push_back(std::move(entry));
  }
  return entries;
}

// May return fewer than n entries after the deadline, so callers check the size before indexing.
std::vector<ReleaseServer::LogEntry> ReleaseServer::WaitForRequests(size_t n) const {
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  auto entries = Requests();
  while (entries.size() < n && Clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    entries = Requests();
  }
  return entries;
}

size_t ReleaseServer::Connections() const {
  // Serials 4, 5, 5 count as two connections, because the set drops repeats.
  std::set<long> serials;
  for (const auto& entry : Requests()) serials.insert(entry.connection);
  return serials.size();
}

}  // namespace brinkvale::test
