// A scripted HTTP(S) server on 127.0.0.1 for what a real web server will not
// do: bodies shorter than announced, resets mid-body, stalls, endless
// bodies, odd statuses, redirect chains and redirects off HTTPS; it can
// also stand in for a recording proxy. Serves one connection at a time
// on its own thread; every wait is bounded, so it always stops.
#ifndef BRINKVALE_TESTING_FAULT_SERVER_H_
#define BRINKVALE_TESTING_FAULT_SERVER_H_

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/files.h"
#include "testing/temp_dir.h"

namespace brinkvale::test {

struct Reply {
  enum class Then {
    kKeepAlive,  // wait for the next request on the connection
    kClose,      // close the connection cleanly
    kReset,      // abort the connection (the peer sees a reset)
    kStall,      // keep the connection open, sending nothing, until stopped
    kEndless,    // send repeat again and again until the client goes
    kTunnel,     // a proxy's CONNECT: join the connection to 127.0.0.1 at the
                 // requested port until either side closes
  };
  std::string bytes;  // status line, headers and (part of) the body, verbatim
  Then then = Then::kKeepAlive;
  std::string repeat = {};  // for kEndless
};

// "HTTP/1.1 <status>" with Content-Length and the body.
Reply Respond(std::string_view status, std::string_view body);
// What follows a redirect's headers: the small page a web server writes
// (with its length), that page in chunks, or a page of 256 KiB.
enum class RedirectBody { kPage, kChunked, kLarge };
// A redirect to location as a web server sends it.
Reply Redirect(int code, std::string_view location, RedirectBody body);
// A 302 to location with the small page.
Reply Redirect(std::string_view location);

class FaultServer {
 public:
  enum class Transport { kHttp, kHttps };
  // Given the request path ("/a?b"), what to send.
  using Handler = std::function<Reply(const std::string& path)>;

  static ErrorOr<std::unique_ptr<FaultServer>> Start(Transport transport, Handler handler);
  ~FaultServer();
  FaultServer(const FaultServer&) = delete;
  FaultServer& operator=(const FaultServer&) = delete;

  // "http(s)://127.0.0.1:<port>" followed by path.
  std::string url(std::string_view path) const;
  // The authority that signed the HTTPS certificate.
  const std::string& ca_file() const { return ca_file_; }
  // Requests answered so far.
  int requests() const { return requests_.load(); }
  // The request lines received so far without their version ("GET /a",
  // "CONNECT 127.0.0.1:443").
  std::vector<std::string> request_lines() const;

 private:
  struct Tls;
  FaultServer(Transport transport, Handler handler);
  void Serve();
  void ServeConnection(int fd);
  // Joins fd to 127.0.0.1:port, both ways, until either side closes.
  void Tunnel(int fd, const std::string& port);
  // Waits until fd is readable or the server stops; false when stopping.
  bool WaitReadable(int fd, std::chrono::milliseconds limit) const;

  Transport transport_;
  Handler handler_;
  std::unique_ptr<Tls> tls_;
  TempDir state_;
  std::string ca_file_;
  UniqueFd listener_;
  UniqueFd stop_;  // eventfd, readable once stopping
  int port_ = 0;
  std::atomic<int> requests_{0};
  mutable std::mutex lines_mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_FAULT_SERVER_H_
