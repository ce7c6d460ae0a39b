/*
 * Hands the paths and options to testing/demo-release.sh, which does the work, and allows it 120
 * seconds.
 */
#include "testing/demo_release.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "testing/subprocess.h"

namespace brinkvale::test {

void MakeDemoRelease(const std::string& scratch, const std::string& out, const std::string& nginx_source,
                     const std::string& installer, const std::vector<std::string>& tree_options) {
  std::vector<std::string> argv = {BRINKVALE_SOURCE_DIR "/testing/demo-release.sh", scratch, out, nginx_source};
  if (!installer.empty()) argv.insert(argv.end(), {"--installer", installer});
  argv.insert(argv.end(), tree_options.begin(), tree_options.end());
  ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  ProcessResult made = RunProcess(argv, options);
  // A failed ASSERT_EQ returns from this function only; a caller that must not go on has to check
  // for the fatal failure itself.
  ASSERT_EQ(made.status, 0) << Diagnose(made);
}

}  // namespace brinkvale::test
