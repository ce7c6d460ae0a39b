/*
 * Each Get advances a counter shared with the responses, and a response compares the value it
 * started with to the current one before it hands out bytes. Sharing ownership of the counter lets
 * a response outlive its client. Bodies leave in short pieces, with any scripted read error after
 * the last.
 */
#include "testing/fake_http_client.h"

#include <algorithm>
#include <cstring>

#include <gtest/gtest.h>

namespace brinkvale::test {
namespace {

// A caller that takes one Read for the whole body gets caught: 16 bytes arrive as 7, 7, 2.
constexpr size_t kChunk = 7;

class FakeResponse : public http::Response {
 public:
  // The base is initialized before the members, so the length is taken while reply still holds its
  // body.
  FakeResponse(FakeReply reply, std::string url, std::shared_ptr<const uint64_t> latest)
      : Response(reply.code, reply.status, reply.length == -2 ? static_cast<int64_t>(reply.body.size()) : reply.length,
                 std::move(url)),
        reply_(std::move(reply)),
        latest_(std::move(latest)),
        generation_(*latest_) {}

  ErrorOr<size_t> Read(std::span<char> buffer) override {
    if (generation_ != *latest_) {
      ADD_FAILURE() << "read on a closed response body: a newer Get closed it";
      return Fail("read on a closed response body");
    }
    if (at_ == reply_.body.size()) {
      if (reply_.read_error) return Fail(*reply_.read_error);
      return 0;
    }
    size_t n = std::min({buffer.size(), kChunk, reply_.body.size() - at_});
    std::memcpy(buffer.data(), reply_.body.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  FakeReply reply_;
  std::shared_ptr<const uint64_t> latest_;
  uint64_t generation_;
  size_t at_ = 0;
};

}  // namespace

FakeReply WithStatus(int code, std::string status) {
  FakeReply reply;
  reply.code = code;
  reply.status = std::move(status);
  return reply;
}

ErrorOr<std::unique_ptr<http::Response>> FakeClient::Get(const Context& ctx, const std::string& url) {
  requests_.push_back(url);
  // Advanced ahead of every failure return, so a cancelled or failing Get also ends the earlier
  // body.
  ++*generation_;
  if (auto err = ctx.Err()) return Fail(*err);
  auto it = replies_.find(url);
  FakeReply reply = it != replies_.end() ? it->second : WithStatus(404, "404 Not Found");
  if (reply.get_error) return Fail(*reply.get_error);
  std::string answered = reply.url.empty() ? url : reply.url;
  return std::make_unique<FakeResponse>(std::move(reply), std::move(answered), generation_);
}

}  // namespace brinkvale::test
