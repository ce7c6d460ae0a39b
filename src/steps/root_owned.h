// Where a step may write as root: only below directories that nobody but
// root can change, and, before it writes there, without what an interrupted
// earlier run of it left. Every step that writes or builds calls
// PrepareToWrite for each directory it writes in, before its first write.
#ifndef BRINKVALE_STEPS_ROOT_OWNED_H_
#define BRINKVALE_STEPS_ROOT_OWNED_H_

#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace brinkvale::steps {

// Debian's staff group, whose number base-passwd fixes on every Debian
// machine; an administrator may give it /usr/local (base-files does so when
// /etc/staff-group-for-usr-local exists).
inline constexpr gid_t kStaffGid = 50;

// Which directories on the way are the installer's own and which of the
// system's may be writable by staff. Every other directory is the system's.
struct Ownership {
  std::vector<std::string> own;    // each with everything below it
  std::vector<std::string> staff;  // exactly these
};

// The install's: /usr/local/brinkvale, /var/lib/brinkvale, /etc/brinkvale
// and /var/log/brinkvale are the installer's own; /usr/local and
// /usr/local/bin may be writable by staff.
const Ownership& InstallOwnership();

// Checks dir and every directory above it that exists, from "/" down, as the
// process sees them ("root" is uid 0 as its user namespace maps ids, which
// is what install runs as; in an unprivileged namespace, ids it does not map
// show as the overflow id and are refused):
//  - each must be owned by root;
//  - one of the installer's own must be a directory, not a symbolic link,
//    and writable by root alone (no write bit for group or others);
//  - one of the system's must not be writable by others or by its group,
//    apart from a staff directory whose group is kStaffGid, and from a
//    sticky directory (as /tmp) whose next element on the way already
//    exists and is root's: nobody else can rename or replace that; a
//    symbolic link is followed, and every directory on the way to its
//    target (as far as it exists) is held to the same rule.
// The check stops, successfully, at the first element that does not exist
// or is no directory (what the step does there fails on its own). Fails
// with one of, the mode in four octal digits:
//   "<path> is owned by uid <u>, group <g>, mode <mode>; only root may own it"
//   "<path> is owned by uid 0, group <g>, mode <mode>; only root may write to it"
//   "<path> is a symbolic link to <target>, owned by uid <u>; it must be a directory"
// or the system's error for a status query or a link it cannot read.
ErrorOr<void> CheckRootOwned(const std::string& dir, const Ownership& ownership = InstallOwnership());

// Whether what stands at path may count as installed by the installer.
// Below one of ownership.own, where only the installer puts anything:
// CheckRootOwned(Dir(path)), then the entry itself, file or directory,
// held to an own directory's rule: owned by root, writable by root alone,
// and no symbolic link (the installer places none). Elsewhere (an
// executable found on PATH, a path the caller chose) nothing is checked:
// what stands there is the administrator's. A missing entry passes. Fails
// with CheckRootOwned's errors, or for the entry itself with
//   "<path> is owned by uid <u>, group <g>, mode <mode>; only root may own it"
//   "<path> is owned by uid 0, group <g>, mode <mode>; only root may write to it"
//   "<path> is a symbolic link to <target>, owned by uid <u>; it must not be a link"
// So a user who could once write an install directory cannot leave an
// executable there that root would take as installed and later run.
ErrorOr<void> CheckInstalledOwned(const std::string& path, const Ownership& ownership = InstallOwnership());

// Removes from dir every entry whose name the step's temporary pattern makes
// (IsTempName: files, and whole trees), which only an earlier run cut short
// leaves there; a missing dir holds none, and anything else stays. Call it
// only on a dir CheckRootOwned passed. Fails with "open <dir>: <reason>",
// "read <dir>: <reason>" or RemoveAll's error.
ErrorOr<void> RemoveStaleTemporaries(const std::string& dir, std::string_view temp_pattern);

// What a step calls at its start, for each directory it keeps temporaries
// in, before it asks whether its component is installed: when
// CheckRootOwned(dir) passes, RemoveStaleTemporaries(dir, temp_pattern).
// Prints nothing and fails never: a directory the check refuses, or an
// entry that cannot be removed, is left as it is, so that a step that only
// skips stays a skip; where the step goes on to write, PrepareToWrite
// reports the same fault as that step's failure.
void ClearStaleTemporaries(const std::string& dir, std::string_view temp_pattern,
                           const Ownership& ownership = InstallOwnership());

// CheckRootOwned(dir), then, when temp_pattern is not empty,
// RemoveStaleTemporaries(dir, temp_pattern): the one call a step makes
// before it writes in dir. Prints nothing; the caller words the error as
// the failed check of its phase ("unable to prepare <dir>: <error>").
ErrorOr<void> PrepareToWrite(const std::string& dir, std::string_view temp_pattern = {},
                             const Ownership& ownership = InstallOwnership());

}  // namespace brinkvale::steps

#endif  // BRINKVALE_STEPS_ROOT_OWNED_H_
