// The install shared by the steps that fetch their component whole (the
// prebuilt executables, the web bundle): make its directory, fetch it, and
// report each.
#ifndef BRINKVALE_STEPS_INSTALL_FETCHED_H_
#define BRINKVALE_STEPS_INSTALL_FETCHED_H_

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "steps/result.h"

namespace brinkvale::steps {

// Makes path's directory (0755, with its parents) once PrepareToWrite has
// found the way to it root's and cleared what temp_pattern (the pattern
// fetch makes its temporaries from, beside path) names there, and calls
// fetch, which puts the component at path. Adds to result the failed check
// "Install dir" "unable to prepare <directory>: <cause>" when the directory
// is not root's or cannot be made; else the failed "Download" with fetch's
// error as it stands, or the passed "Download" with url and then the passed
// "Install" with path.
void InstallFetched(Result& result, const std::string& path, std::string_view temp_pattern, const std::string& url,
                    const std::function<ErrorOr<void>()>& fetch);

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_INSTALL_FETCHED_H_
