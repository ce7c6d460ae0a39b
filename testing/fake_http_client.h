// A recording fake of http::Client for step and download logic: scripted
// replies per URL (404 for any other), bodies handed out in small chunks.
// It keeps the client's one-request-at-a-time rule as the real one does: a
// body read after a newer Get fails, and fails the running test as well.
#ifndef BRINKVALE_TESTING_FAKE_HTTP_CLIENT_H_
#define BRINKVALE_TESTING_FAKE_HTTP_CLIENT_H_

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "network/http/http_client.h"

namespace brinkvale::test {

struct FakeReply {
  int code = 200;
  std::string status = "200 OK";
  std::string body;
  int64_t length = -2;              // -2: the body's size
  std::optional<Error> get_error;   // Get fails with this
  std::optional<Error> read_error;  // reading fails with this after the body
  std::string url;                  // where redirects led; empty: the URL asked for
};

// A reply with that status and an empty body.
FakeReply WithStatus(int code, std::string status);

class FakeClient : public http::Client {
 public:
  void Set(const std::string& url, FakeReply reply) { replies_[url] = std::move(reply); }
  ErrorOr<std::unique_ptr<http::Response>> Get(const Context& ctx, const std::string& url) override;
  // Every URL asked for, in order.
  const std::vector<std::string>& requests() const { return requests_; }

 private:
  std::map<std::string, FakeReply> replies_;
  std::vector<std::string> requests_;
  // Bumped by every Get; a response reads only while it holds the latest.
  std::shared_ptr<uint64_t> generation_ = std::make_shared<uint64_t>(0);
};

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_FAKE_HTTP_CLIENT_H_
