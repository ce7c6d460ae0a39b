// Step settings: a record field left empty (a string) or absent (a handle)
// means its default, so an empty record behaves like a constructed one.
#ifndef BRINKVALE_STEPS_SETTING_H_
#define BRINKVALE_STEPS_SETTING_H_

#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_SETTING_H_
