/*
 * Plays back replies that the test's handler gives byte for byte, over HTTP or HTTPS. Start
 * prepares TLS if asked, binds a loopback port and only then starts the thread, so the port is
 * known and connections can queue as soon as it returns. That thread runs Serve, which hands one
 * accepted connection at a time to ServeConnection; the reply's then field decides how the
 * connection goes on or ends. The destructor signals the eventfd stop_, which the polls watch, and
 * joins the thread.
 */
#include "testing/fault_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "testing/subprocess.h"

namespace brinkvale::test {
namespace {

constexpr auto kIoLimit = std::chrono::seconds(5);
constexpr auto kStallLimit = std::chrono::seconds(30);

// Makes the same kind of authority and certificate as the release server.
ErrorOr<void> MakeCertificate(const std::string& dir) {
  ProcessResult made = RunProcess({std::string(BRINKVALE_SOURCE_DIR) + "/release/release-server.sh", "--root", "/",
                                   "--port", "1", "--dir", dir, "--prepare"});
  if (made.status != 0) return Fail("unable to make the test certificate: " + Diagnose(made));
  return {};
}

}  // namespace

struct FaultServer::Tls {
  ~Tls() {
    if (ctx != nullptr) SSL_CTX_free(ctx);
  }
  SSL_CTX* ctx = nullptr;
};

Reply Respond(std::string_view status, std::string_view body) {
  return {fmt::format("HTTP/1.1 {}\r\nContent-Length: {}\r\n\r\n{}", status, body.size(), body)};
}

Reply Redirect(std::string_view location) { return Redirect(302, location, RedirectBody::kPage); }

Reply Redirect(int code, std::string_view location, RedirectBody body) {
  const std::string status = fmt::format("{} {}", code,
                                         code == 301   ? "Moved Permanently"
                                         : code == 302 ? "Found"
                                         : code == 303 ? "See Other"
                                         : code == 307 ? "Temporary Redirect"
                                                       : "Permanent Redirect");
  // The page a web server writes for a redirect it answers itself.
  std::string page = fmt::format(
      "<html>\r\n<head><title>{0}</title></head>\r\n<body>\r\n<center><h1>{0}</h1></center>\r\n"
      "<hr><center>nginx</center>\r\n</body>\r\n</html>\r\n",
      status);
  if (body == RedirectBody::kLarge) page.resize(256 * 1024, ' ');
  std::string head = fmt::format("HTTP/1.1 {}\r\nServer: nginx\r\nContent-Type: text/html\r\n", status);
  if (body == RedirectBody::kChunked) {
    // A proxy in front of the server passes the page on in chunks.
    const size_t half = page.size() / 2;
    // The second chunk takes what the halving leaves, so an odd size loses no byte: 151 bytes
    // would go as 75 and 76, announced in hex as 4b and 4c.
    return {
        fmt::format("{}Transfer-Encoding: chunked\r\nLocation: {}\r\nConnection: keep-alive\r\n\r\n"
                    "{:x}\r\n{}\r\n{:x}\r\n{}\r\n0\r\n\r\n",
                    head, location, half, page.substr(0, half), page.size() - half, page.substr(half))};
  }
  return {fmt::format("{}Content-Length: {}\r\nLocation: {}\r\nConnection: keep-alive\r\n\r\n{}", head, page.size(),
                      location, page)};
}

// ca_file_ reads state_, so state_ has to stay declared before it in the class: members are
// initialised in declaration order, not in the order written here.
FaultServer::FaultServer(Transport transport, Handler handler)
    : transport_(transport), handler_(std::move(handler)), ca_file_(state_.path() + "/ca.pem") {}

ErrorOr<std::unique_ptr<FaultServer>> FaultServer::Start(Transport transport, Handler handler) {
  std::unique_ptr<FaultServer> server(new FaultServer(transport, std::move(handler)));
  if (transport == Transport::kHttps) {
    if (auto made = MakeCertificate(server->state_.path()); !made) return Fail(made.error());
    server->tls_ = std::make_unique<Tls>();
    server->tls_->ctx = SSL_CTX_new(TLS_server_method());
    const std::string cert = server->state_.path() + "/server.pem";
    const std::string key = server->state_.path() + "/server.key";
    if (server->tls_->ctx == nullptr || SSL_CTX_use_certificate_chain_file(server->tls_->ctx, cert.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(server->tls_->ctx, key.c_str(), SSL_FILETYPE_PEM) != 1) {
      return Fail("unable to load the test certificate");
    }
  }
  server->listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  server->stop_ = UniqueFd(::eventfd(0, EFD_CLOEXEC));
  if (!server->listener_ || !server->stop_) return Fail(Error::System(errno, "socket"));
  // sin_port stays 0, so the kernel picks a free port, which getsockname then writes back into
  // addr.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (::bind(server->listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(server->listener_.get(), 16) != 0 ||
      ::getsockname(server->listener_.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Fail(Error::System(errno, "listen"));
  }
  server->port_ = ntohs(addr.sin_port);
  server->thread_ = std::thread([s = server.get()] { s->Serve(); });
  return server;
}

FaultServer::~FaultServer() {
  // Nothing reads the eventfd, so it stays readable and each later poll sees the stop too. After a
  // failed Start the thread is not joinable and there is nothing to wait for.
  uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(stop_.get(), &one, sizeof one);
  if (thread_.joinable()) thread_.join();
}

std::string FaultServer::url(std::string_view path) const {
  return fmt::format("{}://127.0.0.1:{}{}", tls_ ? "https" : "http", port_, path);
}

std::vector<std::string> FaultServer::request_lines() const {
  std::lock_guard<std::mutex> lock(lines_mutex_);
  return lines_;
}

void FaultServer::Tunnel(int fd, const std::string& port) {
  UniqueFd target(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(std::atoi(port.c_str())));
  if (!target || ::connect(target.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return;
  const int ends[2] = {fd, target.get()};
  while (true) {
    pollfd fds[3] = {{ends[0], POLLIN, 0}, {ends[1], POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 3, static_cast<int>(std::chrono::milliseconds(kStallLimit).count())) <= 0) return;
    if (fds[2].revents != 0) return;
    for (int from = 0; from < 2; ++from) {
      if (fds[from].revents == 0) continue;
      char buf[16384];
      ssize_t n = ::recv(ends[from], buf, sizeof buf, 0);
      // End of stream or an error on one side ends the whole tunnel; no half-closed state is kept.
      if (n <= 0) return;
      for (ssize_t sent = 0; sent < n;) {
        ssize_t w = ::send(ends[1 - from], buf + sent, static_cast<size_t>(n - sent), MSG_NOSIGNAL);
        if (w <= 0) return;
        sent += w;
      }
    }
  }
}

bool FaultServer::WaitReadable(int fd, std::chrono::milliseconds limit) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_.get(), POLLIN, 0}};
  int n = ::poll(fds, 2, static_cast<int>(limit.count()));
  // False on a timeout or a failed poll as well as on a stop. A hang-up on fd counts as readable;
  // the next read then reports it.
  return n > 0 && fds[1].revents == 0;
}

void FaultServer::Serve() {
  // Thirty seconds without a new connection end the thread too, just as a stop does.
  while (WaitReadable(listener_.get(), std::chrono::milliseconds(kStallLimit))) {
    UniqueFd conn(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!conn) continue;
    ServeConnection(conn.get());
  }
}

void FaultServer::ServeConnection(int fd) {
  // The socket stays blocking, so these timeouts are what bounds SSL_accept and each single read
  // or write.
  timeval limit{static_cast<time_t>(kIoLimit.count()), 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);

  std::unique_ptr<SSL, decltype(&SSL_free)> ssl(nullptr, &SSL_free);
  if (tls_) {
    ssl.reset(SSL_new(tls_->ctx));
    SSL_set_fd(ssl.get(), fd);
    if (SSL_accept(ssl.get()) != 1) {
      ERR_clear_error();
      return;
    }
  }
  auto receive = [&](char* buf, size_t size) -> ssize_t {
    return ssl ? SSL_read(ssl.get(), buf, static_cast<int>(size)) : ::recv(fd, buf, size, 0);
  };
  auto send = [&](const std::string& bytes) {
    size_t sent = 0;
    while (sent < bytes.size()) {
      ssize_t n = ssl ? SSL_write(ssl.get(), bytes.data() + sent, static_cast<int>(bytes.size() - sent))
                      : ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  };

  std::string input;
  while (true) {
    size_t end;
    while ((end = input.find("\r\n\r\n")) == std::string::npos) {
      // Poll cannot see bytes OpenSSL has already decrypted and buffered, so waiting while
      // SSL_pending reports some could stall on data that is already here.
      if (!(ssl && SSL_pending(ssl.get()) > 0) && !WaitReadable(fd, kIoLimit)) return;
      char buf[4096];
      ssize_t n = receive(buf, sizeof buf);
      if (n <= 0) return;
      input.append(buf, static_cast<size_t>(n));
    }
    // "GET <path> HTTP/1.1"
    std::string line = input.substr(0, input.find("\r\n"));
    // Bytes past the blank line stay in input as the start of the next request. Bodies are not
    // parsed, so a request is expected to end with its headers.
    input.erase(0, end + 4);
    auto first = line.find(' ');
    auto second = line.find(' ', first + 1);
    // For "GET /a?b HTTP/1.1" the spaces are at 3 and 8, so path is the 4 characters from 4,
    // "/a?b", and the logged line is "GET /a?b". Without a space path is empty and the whole line
    // is logged.
    std::string path = first == std::string::npos ? "" : line.substr(first + 1, second - first - 1);
    {
      std::lock_guard<std::mutex> lock(lines_mutex_);
      lines_.push_back(line.substr(0, second));
    }
    // Runs on the server thread with lines_mutex_ released, so a handler may call request_lines().
    Reply reply = handler_(path);
    // Counted before sending, so a client that has received its reply finds it in requests().
    ++requests_;
    send(reply.bytes);
    switch (reply.then) {
      case Reply::Then::kKeepAlive: continue;
      case Reply::Then::kClose:
        // Sends close_notify, which lets a TLS client tell this end from a cut connection.
        if (ssl) SSL_shutdown(ssl.get());
        return;
      case Reply::Then::kReset: {
        // Linger on with zero seconds makes the close in Serve send a reset instead of the normal
        // FIN.
        linger hard{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        return;
      }
      case Reply::Then::kStall:
        // Until the client gives up (its close makes fd readable) or we stop.
        WaitReadable(fd, std::chrono::milliseconds(kStallLimit));
        return;
      case Reply::Then::kEndless:
        // A client that leaves, or stops reading for kIoLimit, makes send fail; one that keeps
        // reading is cut off after kStallLimit.
        for (auto start = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() - start < kStallLimit;) {
          if (!send(reply.repeat)) return;
        }
        return;
      case Reply::Then::kTunnel: Tunnel(fd, path.substr(path.rfind(':') + 1)); return;
    }
  }
}

}  // namespace brinkvale::test
