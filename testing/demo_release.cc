#include "testing/demo_release.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/subprocess.h"
#include "testing/tree.h"

namespace brinkvale::testing {

void MakeDemoRelease(const std::string& scratch, const std::string& out, const std::string& nginx_source,
                     const std::string& installer) {
  const std::string artifacts = scratch + "/artifacts";
  std::vector<std::string> argv = {BRINKVALE_SOURCE_DIR "/scripts/make-release-tree", "--out", out};
  for (const char* name : {"server", "node", "agent"}) {
    const std::string path = fmt::format("{}/brinkvale-{}", artifacts, name);
    WriteText(path, fmt::format("#!/bin/sh\necho brinkvale-{}\n", name));
    argv.insert(argv.end(), {fmt::format("--{}", name), path});
  }
  WriteText(artifacts + "/web/index.html", "<!DOCTYPE html><title>Brinkvale</title>\n");
  WriteText(artifacts + "/web/css/site.css", "body { margin: 0; }\n");
  argv.insert(argv.end(), {"--web", artifacts + "/web", "--nginx-source", nginx_source});
  if (!installer.empty()) argv.insert(argv.end(), {"--installer", installer});
  ProcessOptions options;
  options.timeout = std::chrono::seconds(120);
  ProcessResult made = RunProcess(argv, options);
  ASSERT_EQ(made.status, 0) << Diagnose(made);
}

}  // namespace brinkvale::testing
