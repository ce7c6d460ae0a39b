// An in-memory http::Client for tests: answers each URL from a table (or a
// handler for URLs the table lacks) and records every request in order.
// Unknown URLs get "404 Not Found".
#ifndef BRINKVALE_TESTING_FAKE_HTTP_H_
#define BRINKVALE_TESTING_FAKE_HTTP_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/http_client.h"

namespace brinkvale::testing {

struct FakeReply {
  int status_code = 200;
  std::string status;  // empty: the standard text for status_code, "404 Not Found"
  std::string body;
  int64_t content_length = -2;         // -2: the body's size; -1: none announced
  std::optional<Error> error;          // Get fails with it: no response
  std::optional<Error> read_error;     // Read fails with it once the body is out
};

// A 200 answer with this body.
FakeReply Ok(std::string body);
// An answer with this status code and no body.
FakeReply Status(int code);
// "200 OK", "404 Not Found", ...; "<code>" alone for codes it does not know.
std::string StatusText(int code);

class FakeClient : public http::Client {
 public:
  using Handler = std::function<std::optional<FakeReply>(const std::string& url)>;

  void Serve(const std::string& url, FakeReply reply) { replies_[url] = std::move(reply); }
  void Serve(const std::string& url, std::string body) { Serve(url, Ok(std::move(body))); }
  // Consulted for URLs without a table entry.
  void SetHandler(Handler handler) { handler_ = std::move(handler); }

  // Every URL requested so far, in order.
  const std::vector<std::string>& requests() const { return requests_; }

  // Fails with the context's error once it has ended.
  ErrorOr<std::unique_ptr<http::Response>> Get(const Context& ctx, const std::string& url) override;

 private:
  std::map<std::string, FakeReply> replies_;
  Handler handler_;
  std::vector<std::string> requests_;
};

}  // namespace brinkvale::testing

#endif  // BRINKVALE_TESTING_FAKE_HTTP_H_
