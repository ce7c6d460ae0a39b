/*
 * Opens loopback sockets for tests of connection attempts. FullBacklogTest::SetUp connects to its
 * listener through ConnectWithin until an attempt stalls, and keeps those sockets so the queue
 * stays full during the test.
 */
#include "testing/listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>

namespace brinkvale::test {

LoopbackListener::LoopbackListener(int backlog) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // bind with port 0 makes the kernel choose a port, so getsockname can read the number even
  // before listen.
  if (!fd_ || bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 || listen(fd_.get(), backlog) != 0) {
    throw std::runtime_error("loopback listener failed");
  }
  port_ = ntohs(address.sin_port);
}

std::string LoopbackListener::address() const { return "127.0.0.1:" + std::to_string(port_); }

namespace {

// Starts a non-blocking connect to port; true when it completed within the
// wait.
bool ConnectWithin(int port, std::chrono::milliseconds wait, UniqueFd& out) {
  out.Reset(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(out.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return true;
  pollfd p{out.get(), POLLOUT, 0};
  return poll(&p, 1, static_cast<int>(wait.count())) == 1;
}

}  // namespace

void FullBacklogTest::SetUp() {
  for (int i = 0; i < 16; ++i) {
    UniqueFd filler;
    // With one slot in the queue, the first connect completes and the second times out after 300
    // ms, which ends the loop.
    bool connected = ConnectWithin(listener_.port(), std::chrono::milliseconds(300), filler);
    fillers_.push_back(std::move(filler));
    if (!connected) return;
  }
  // Reached only when all 16 connects completed, so there is no hanging port to test against.
  GTEST_SKIP() << "the accept queue never filled";
}

}  // namespace brinkvale::test
