/*
 * Get settles which reply applies, then its announced length, and hands both to a response that
 * serves the body from memory. The response holds its own copy of the body and the read error, so
 * changing the table later doesn't alter it. Each response keeps its own offset, so several can be
 * read interleaved.
 */
#include "testing/fake_http.h"

#include <algorithm>
#include <cstring>

namespace brinkvale::testing {
namespace {

class FakeResponse : public http::Response {
 public:
  FakeResponse(const FakeReply& reply, int64_t length)
      : http::Response(reply.status_code, reply.status.empty() ? StatusText(reply.status_code) : reply.status,
                       length),
        body_(reply.body),
        read_error_(reply.read_error) {}

  ErrorOr<size_t> Read(std::span<char> buffer) override {
    // An empty body gets here on the first call; further calls repeat the same error or 0.
    if (offset_ == body_.size()) {
      if (read_error_) return Fail(*read_error_);
      return 0;
    }
    // A 10-byte body read through a 4-byte buffer comes out as 4, 4, 2, then the end.
    size_t n = std::min(buffer.size(), body_.size() - offset_);
    std::memcpy(buffer.data(), body_.data() + offset_, n);
    offset_ += n;
    return n;
  }

 private:
  std::string body_;
  size_t offset_ = 0;
  std::optional<Error> read_error_;
};

}  // namespace

FakeReply Ok(std::string body) {
  FakeReply reply;
  reply.body = std::move(body);
  return reply;
}

FakeReply Status(int code) {
  FakeReply reply;
  reply.status_code = code;
  return reply;
}

std::string StatusText(int code) {
  switch (code) {
    case 200: return "200 OK";
    case 204: return "204 No Content";
    case 206: return "206 Partial Content";
    case 301: return "301 Moved Permanently";
    case 302: return "302 Found";
    case 403: return "403 Forbidden";
    case 404: return "404 Not Found";
    case 500: return "500 Internal Server Error";
    case 503: return "503 Service Unavailable";
    default: return std::to_string(code);
  }
}

ErrorOr<std::unique_ptr<http::Response>> FakeClient::Get(const Context& ctx, const std::string& url) {
  // Recorded before the context check, so a request refused by an ended context is still listed.
  requests_.push_back(url);
  if (std::optional<Error> done = ctx.Err()) return Fail(*done);
  std::optional<FakeReply> reply;
  if (auto it = replies_.find(url); it != replies_.end()) {
    reply = it->second;
  } else if (handler_) {
    reply = handler_(url);
  }
  if (!reply) reply = Status(404);
  if (reply->error) return Fail(*reply->error);
  // Any other length passes unchanged, even one that contradicts the body, which lets a test
  // announce 100 bytes and deliver 3.
  int64_t length = reply->content_length == -2 ? static_cast<int64_t>(reply->body.size()) : reply->content_length;
  return std::make_unique<FakeResponse>(*reply, length);
}

}  // namespace brinkvale::testing
