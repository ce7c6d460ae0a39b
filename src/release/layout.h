// Where everything lies on the release server, below its base: the one
// place each path is written (scripts/make-release-tree lays the same tree
// out; layout_test.cc checks that the two agree).
#ifndef BRINKVALE_RELEASE_LAYOUT_H_
#define BRINKVALE_RELEASE_LAYOUT_H_

#include <array>
#include <string>
#include <string_view>

namespace brinkvale::release {

// Holds everything below; the signed manifest's paths are relative to it.
inline constexpr std::string_view kDirectory = "/releases/";
// The prebuilt executables, one file each, named in kExecutableNames.
inline constexpr std::string_view kExecutables = "/releases/bin/";
// The web bundle's tree.
inline constexpr std::string_view kWebBundle = "/releases/web/";
// The nginx source tree, with its configure script at the top; the one
// place its version is written.
inline constexpr std::string_view kNginxSource = "/releases/brinkvale-nginx-1.30.3/";
// The signed manifest, and its minisign signature (the manifest's URL
// followed by kSignatureSuffix).
inline constexpr std::string_view kManifest = "/releases/SHA256SUMS";
inline constexpr std::string_view kSignatureSuffix = ".minisig";

// What kExecutables holds: the three executables the install fetches, and
// the installer itself, published for new machines to fetch.
inline constexpr std::array<std::string_view, 4> kExecutableNames = {"brinkvale-server", "brinkvale-node",
                                                                     "brinkvale-agent", "brinkvale-installer"};

// The path of the executable name: kExecutables followed by name.
inline std::string ExecutablePath(std::string_view name) { return std::string(kExecutables) + std::string(name); }

}  // namespace brinkvale::release

#endif  // BRINKVALE_RELEASE_LAYOUT_H_
