// Step settings: a record field left empty (a string) or absent (a handle)
// means its default, so an empty record behaves like a constructed one. Each
// step states every default once, in its WithDefaults, and reads its
// settings only through the record that returns. Where a step downloads from
// and what it verifies against are no defaults: they come from the run's
// release::Origin, which its NewInstallStep takes.
#ifndef BRINKVALE_STEPS_SETTING_H_
#define BRINKVALE_STEPS_SETTING_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "network/http/http_client.h"
#include "release/signed_release.h"

namespace brinkvale::steps {

// The setting, or fallback when it is empty.
inline std::string OrDefault(const std::string& setting, std::string_view fallback) {
  return setting.empty() ? std::string(fallback) : setting;
}

// The handle, or a new one from make when it is absent; make runs only then.
template <typename T, typename Make>
std::shared_ptr<T> OrDefault(const std::shared_ptr<T>& setting, Make&& make) {
  return setting ? setting : std::forward<Make>(make)();
}

// The client, or a new one with that whole-request timeout when absent.
inline std::shared_ptr<http::Client> OrDefault(const std::shared_ptr<http::Client>& client,
                                               std::chrono::seconds timeout) {
  return client ? client : http::NewClient(timeout);
}

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_SETTING_H_
