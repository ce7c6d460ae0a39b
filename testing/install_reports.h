// What the install command prints for a whole install of the demo release,
// first installed and then skipped: each step's report, and the output of
// the two runs.
#ifndef BRINKVALE_TESTING_INSTALL_REPORTS_H_
#define BRINKVALE_TESTING_INSTALL_REPORTS_H_

#include <string>
#include <vector>

#include "steps/order.h"
#include "steps/result.h"
#include "testing/subprocess.h"

namespace brinkvale::test {

// Where the web server step installs nginx's executable.
inline constexpr char kNginxBinary[] = "/usr/local/brinkvale/nginx/sbin/brinkvale-nginx";

// Which installer ran: the plain build, or one built with the test key.
enum class Build { kUnsigned, kSigned };

// The "Download" check's details for url.
std::string Downloaded(const std::string& url, Build build);

// The report of a prebuilt component step that installed name into dir.
steps::Result Component(steps::StepId step, const std::string& check, const std::string& name, const std::string& dir,
                        Build build = Build::kUnsigned);
// The same step finding name already at path.
steps::Result ComponentSkipped(steps::StepId step, const std::string& check, const std::string& name,
                               const std::string& path);

// The web server step that installed the dependencies with apt-get, built
// nginx and placed the default page.
steps::Result NginxBuilt(Build build = Build::kUnsigned);
// The same step finding the web server and the page in place.
steps::Result NginxAlreadyThere();

// The web bundle step that installed the bundle, and the one that found it.
steps::Result WebInstalled(Build build = Build::kUnsigned);
steps::Result WebSkipped();

// What the recording apt-get stand-in (a line per call: its arguments and
// "frontend=$DEBIAN_FRONTEND") logs for one install with apt-get.
extern const char kAptGetCalls[];

// Lines the real commands print that a test wants to see, each after the
// announcement of its command.
struct CommandOutput {
  std::vector<std::string> apt_update, apt_install, configure;
};

// What a first install prints, as pieces that must appear in this order
// with anything between them: the heading, each download's and command's
// announcement, each step's report and "Done.", which ends the output.
std::vector<std::string> FirstInstallOutput(Build build, const CommandOutput& seen = {});

// The whole output of a run that finds everything installed.
std::string AllSkippedOutput();

// The line that ends an install that installed something.
std::string DoneLine();

// Fails the test unless run's output holds each of pieces in order, the
// last at its very end.
void ExpectInOrder(const ProcessResult& run, const std::vector<std::string>& pieces);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_INSTALL_REPORTS_H_
