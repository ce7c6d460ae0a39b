// The release that whole-install tests serve, the demo's
// (testing/demo-release.sh).
#ifndef BRINKVALE_TESTING_DEMO_RELEASE_H_
#define BRINKVALE_TESTING_DEMO_RELEASE_H_

#include <string>
#include <vector>

namespace brinkvale::test {

// Lays out the demo release at out: brinkvale-server, -node and -agent as
// scripts that print their name ("#!/bin/sh\necho brinkvale-node\n"), a web
// bundle of index.html and css/site.css ("body { margin: 0; }\n"), the given
// nginx source (tarball or tree) and, when installer is not empty, that
// installer; tree_options go to scripts/make-release-tree as they stand
// ("--sign-key", key, "--expires-days", "1"). The stand-ins are written below
// scratch; a failure fails the test.
void MakeDemoRelease(const std::string& scratch, const std::string& out, const std::string& nginx_source,
                     const std::string& installer = "", const std::vector<std::string>& tree_options = {});

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_DEMO_RELEASE_H_
