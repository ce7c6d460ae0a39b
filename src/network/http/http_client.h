// The narrow HTTP interface the installer downloads through. One real
// implementation (libcurl) lives beside it; step and download logic is
// tested against fakes of these two classes.
#ifndef BRINKVALE_NETWORK_HTTP_HTTP_CLIENT_H_
#define BRINKVALE_NETWORK_HTTP_HTTP_CLIENT_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/context.h"
#include "base/error.h"

namespace brinkvale::http {

// A response whose headers have arrived; the body is read in chunks.
// Destroying it closes the body (and aborts a transfer still running).
class Response {
 public:
  Response(int status_code, std::string status, int64_t content_length, std::string url)
      : status_code_(status_code), status_(std::move(status)), content_length_(content_length), url_(std::move(url)) {}
  virtual ~Response() = default;

  int status_code() const { return status_code_; }
  // Code and reason phrase, such as "404 Not Found"; the standard phrase for
  // the code when the server sent none.
  const std::string& status() const { return status_; }
  // The announced length, or -1 when none was announced.
  int64_t content_length() const { return content_length_; }
  // The URL that answered: the one asked for, or where its redirects led.
  // Relative links in the body resolve against it.
  const std::string& url() const { return url_; }

  // Reads the next bytes of the body into buffer; 0 at its end. Fails on a
  // transport error, the client's timeout, the context ending, or a body
  // shorter than announced.
  virtual ErrorOr<size_t> Read(std::span<char> buffer) = 0;

 private:
  int status_code_;
  std::string status_;
  int64_t content_length_;
  std::string url_;
};

// One request at a time: a new Get, whether it succeeds or not, closes the
// body of the response before it, and reading that body afterwards fails
// ("read on a closed response body"). Code that needs two bodies at once
// reads the first to its end, or uses two clients.
class Client {
 public:
  virtual ~Client() = default;
  // GET of an absolute URL, bound to ctx; returns once the final response's
  // headers have arrived. A redirect (301, 302, 303, 307 or 308 with a
  // Location) is followed whatever body it carries, which is never returned.
  // Fails when no response arrives (connection, TLS, timeout, cancellation,
  // redirect limit or a refused redirect).
  virtual ErrorOr<std::unique_ptr<Response>> Get(const Context& ctx, const std::string& url) = 0;
};

// A whole-request limit for callers that name none.
inline constexpr std::chrono::seconds kDefaultTimeout{120};

// The real client: TLS verified against the system's trusted authorities,
// proxies from the environment, at most 10 redirects, one whole-request
// timeout covering connect, redirects and the whole body. Keeps its
// connection alive between requests.
std::shared_ptr<Client> NewClient(std::chrono::seconds timeout);

}  // namespace brinkvale::http

#endif  // BRINKVALE_NETWORK_HTTP_HTTP_CLIENT_H_
