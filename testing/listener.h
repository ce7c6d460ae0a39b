// A TCP socket listening on 127.0.0.1 at an ephemeral port, never accepting
// on its own. For tests of connection attempts.
#ifndef BRINKVALE_TESTING_LISTENER_H_
#define BRINKVALE_TESTING_LISTENER_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/files.h"

namespace brinkvale::test {

class LoopbackListener {
 public:
  // backlog 0 lets one connection wait for accept; later ones hang.
  explicit LoopbackListener(int backlog = 16);
  int fd() const { return fd_.get(); }
  int port() const { return port_; }
  // "127.0.0.1:PORT".
  std::string address() const;
  // Stops listening; connections to the port are refused from now on.
  void Close() { fd_.Reset(); }

 private:
  UniqueFd fd_;
  int port_ = 0;
};

// A listener whose accept queue is full: it drops new SYNs, so a connect to
// it hangs. Skips the test when the queue never fills.
class FullBacklogTest : public ::testing::Test {
 protected:
  void SetUp() override;

  LoopbackListener listener_{0};
  std::vector<UniqueFd> fillers_;
};

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_LISTENER_H_
