/*
 * Installs one prebuilt executable; what differs between the server, node and agent comes from the
 * Member given as template argument. Run clears leftover temporaries, looks for an existing
 * executable, and otherwise has InstallFetched call download, which verifies against the signed
 * release when one is set. Neither changes a field: the name, URL, directory and client come from
 * accessors, so an empty field gets its default at each use.
 */
#include "steps/component/component.h"

#include <utility>

#include <fmt/format.h>

#include "base/files.h"
#include "network/download/file.h"
#include "release/layout.h"
#include "release/settings.h"
#include "steps/component/members.h"
#include "steps/download_details.h"
#include "steps/install_fetched.h"
#include "steps/presence.h"
#include "steps/root_owned.h"

namespace brinkvale::steps::component {
namespace {

constexpr mode_t kExecutableMode = 0755;

// Built from the Word, not from Name: a server step with another Name installs under that name but
// still fetches, labels and clears temporaries as "brinkvale-server".
std::string DefaultName(const Member& member) { return fmt::format("brinkvale-{}", member.Word); }

// The download's temporary file beside the install path: ".brinkvale-server-*".
std::string TempPattern(const Member& member) { return fmt::format(".{}-*", DefaultName(member)); }

}  // namespace

template <const Member& kMember>
std::string InstallStep<kMember>::name() const {
  return Name.empty() ? DefaultName(kMember) : Name;
}

template <const Member& kMember>
std::string InstallStep<kMember>::downloadURL() const {
  return DownloadURL.empty() ? release::DefaultURL(release::ExecutablePath(DefaultName(kMember))) : DownloadURL;
}

template <const Member& kMember>
std::string InstallStep<kMember>::installDir() const {
  return InstallDir.empty() ? std::string(kMember.DefaultDir) : InstallDir;
}

template <const Member& kMember>
std::shared_ptr<http::Client> InstallStep<kMember>::client() const {
  return Client ? Client : http::NewClient(http::kDefaultTimeout);
}

template <const Member& kMember>
InstallStep<kMember> NewInstallStep(const release::Origin& origin) {
  InstallStep<kMember> step;
  step.DownloadURL = origin.URL(release::ExecutablePath(DefaultName(kMember)));
  // Steps from one origin share this object, and with it one fetched manifest.
  step.SignedRelease = origin.SignedRelease;
  // These fields are still empty here, so the accessors return the defaults, which are then
  // stored; the client thus stays the same for later downloads.
  step.Name = step.name();
  step.InstallDir = step.installDir();
  step.Client = step.client();
  return step;
}

template <const Member& kMember>
std::string InstallStep<kMember>::installPath() const {
  return Clean(installDir() + "/" + name());
}

template <const Member& kMember>
ErrorOr<void> InstallStep<kMember>::download(const Context& ctx, const std::string& path) const {
  download::DownloadFileOptions options{
      .Client = client(),
      .URL = downloadURL(),
      .Destination = path,
      .TempPattern = TempPattern(kMember),
      .Label = fmt::format("Downloading {}", DefaultName(kMember)),
      .Mode = kExecutableMode,
  };
  if (auto fetched = release::DownloadSigned(ctx, SignedRelease.get(), std::move(options)); !fetched) {
    return Wrap(fmt::format("unable to download latest {}", kMember.Word), fetched.error());
  }
  return {};
}

template <const Member& kMember>
Result InstallStep<kMember>::Run(const Context& ctx) const {
  const std::string check(kMember.CheckName);
  const std::string exe = name();
  const std::string path = installPath();
  Result result{Title(kMember.Step), {}};
  // Runs even when the step is then skipped. The pattern must be the one download gives its
  // temporary file, or leftovers of an interrupted run would stay.
  ClearStaleTemporaries(Dir(path), TempPattern(kMember));

  if (kMember.Locate != nullptr) {
    if (std::optional<std::string> where = kMember.Locate(exe, path)) {
      result.Checks.push_back(AlreadyInstalled(check, exe, *where));
      return result;
    }
  } else if (std::optional<Check> present = PresentAt(check, exe, path)) {
    // Either a skipped check or a failed one: both end the run without a download.
    result.Checks.push_back(*std::move(present));
    return result;
  }

  result.Checks.push_back(InstallingLatest(check, exe));
  InstallFetched(result, path, TempPattern(kMember), DownloadDetails(downloadURL(), SignedRelease),
                 [&] { return download(ctx, path); });
  return result;
}

// The three members' steps, made here once.
template struct InstallStep<kServer>;
template struct InstallStep<kNode>;
template struct InstallStep<kAgent>;
// Instantiating the struct does not instantiate this function template, so a new member needs a
// line in both groups, or its callers do not link.
template InstallStep<kServer> NewInstallStep<kServer>(const release::Origin& origin);
template InstallStep<kNode> NewInstallStep<kNode>(const release::Origin& origin);
template InstallStep<kAgent> NewInstallStep<kAgent>(const release::Origin& origin);

}  // namespace brinkvale::steps::component
