// The reports the install command prints for each step of a whole install
// of the demo release, first installed and then skipped.
#ifndef BRINKVALE_TESTING_INSTALL_REPORTS_H_
#define BRINKVALE_TESTING_INSTALL_REPORTS_H_

#include <string>

#include "steps/result.h"

namespace brinkvale::testing {

// Which installer ran: the plain build, or one built with the test key.
enum class Build { kUnsigned, kSigned };

// The "Download" check's details for url.
std::string Downloaded(const std::string& url, Build build);

// The report of a prebuilt component step that installed name into dir.
steps::Result Component(int number, const std::string& check, const std::string& name, const std::string& dir,
                        Build build = Build::kUnsigned);
// The same step finding name already at path.
steps::Result ComponentSkipped(int number, const std::string& check, const std::string& name, const std::string& path);

// The web server step that installed the dependencies with apt-get, built
// nginx and placed the default page.
steps::Result NginxBuilt(Build build = Build::kUnsigned);
// The same step finding the web server and the page in place.
steps::Result NginxAlreadyThere();

// The web bundle step that installed the bundle, and the one that found it.
steps::Result WebInstalled(Build build = Build::kUnsigned);
steps::Result WebSkipped();

}  // namespace brinkvale::testing

#endif  // BRINKVALE_TESTING_INSTALL_REPORTS_H_
