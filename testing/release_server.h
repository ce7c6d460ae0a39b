// A real release server for tests: nginx serving a directory over HTTPS on
// 127.0.0.1 at an ephemeral port, with directory listings, a certificate
// from a private authority made for the occasion, and an access log that
// records each request's connection serial. Started by
// release/release-server.sh, the same script that demos and end-to-end
// tests run inside their own network namespace.
#ifndef BRINKVALE_TESTING_RELEASE_SERVER_H_
#define BRINKVALE_TESTING_RELEASE_SERVER_H_

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "testing/temp_dir.h"

namespace brinkvale::test {

class ReleaseServer {
 public:
  // Serves root (which must exist) until the object is destroyed. Fails with
  // nginx's error log when the server does not come up. redirects, when not
  // empty, is nginx configuration added to the server: locations that
  // redirect as a real server does.
  static ErrorOr<std::unique_ptr<ReleaseServer>> Start(const std::string& root, const std::string& redirects = "");
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  // "https://127.0.0.1:<port>" followed by path, which starts with "/".
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  // The authority that signed the server's certificate (PEM).
  const std::string& ca_file() const { return ca_file_; }
  const std::string& access_log() const { return access_log_; }
  const std::string& root() const { return root_; }

  struct LogEntry {
    long connection;  // nginx's connection serial
    int status;
    std::string request;  // "GET /path HTTP/2.0"
  };
  // The access log so far, one entry per finished request.
  std::vector<LogEntry> Requests() const;
  // The access log once it holds at least n entries (nginx logs a request
  // a moment after its client has the response), or after 5 s.
  std::vector<LogEntry> WaitForRequests(size_t n) const;
  // How many distinct connections (TLS handshakes) served those requests.
  size_t Connections() const;

 private:
  ReleaseServer(std::string root, int port, std::string redirects);
  ErrorOr<void> Launch();
  void Stop();

  TempDir state_;
  // Inside state_, named with the characters that shell and nginx
  // configuration take specially, so every test proves the script takes any
  // path.
  std::string state_dir_;
  std::string root_;
  int port_;
  std::string redirects_;
  std::string ca_file_;
  std::string access_log_;
  pid_t pid_ = -1;
};

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_RELEASE_SERVER_H_
