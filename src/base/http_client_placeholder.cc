#include "base/http_client.h"

namespace brinkvale::http {

// Placeholder until the real client lands, so the steps can link.
std::shared_ptr<Client> NewClient(std::chrono::seconds) {
  class Unavailable : public Client {
   public:
    ErrorOr<std::unique_ptr<Response>> Get(const Context&, const std::string&) override {
      return Fail("http client is not available yet");
    }
  };
  return std::make_shared<Unavailable>();
}

}  // namespace brinkvale::http
