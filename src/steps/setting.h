// Step settings: a record field left empty (a string) or absent (a handle)
// means its default, so an empty record behaves like a constructed one. Each
// step states every default once, in its WithDefaults, and reads its
// settings only through the record that returns.
#ifndef BRINKVALE_STEPS_SETTING_H_
#define BRINKVALE_STEPS_SETTING_H_

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "network/download/signed_release.h"
#include "network/http/http_client.h"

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

// The release every download of a step is verified against: the step's
// own, or the build's (null when it was built without keys).
inline std::shared_ptr<download::SignedRelease> OrDefault(const std::shared_ptr<download::SignedRelease>& release) {
  return OrDefault(release, download::DefaultSignedRelease);
}

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_SETTING_H_
