/*
 * Builds a seccomp filter that makes one chosen system call fail with EIO and runs a piece of a
 * test under it. The filter goes in inside the child made by RunInChild, because an installed
 * filter cannot be taken out again.
 */
#include "testing/syscall_fault.h"

#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cerrno>
#include <cstddef>
#include <vector>

#include "testing/child.h"

namespace brinkvale::test {
namespace {

bool InstallFilter(SyscallFault fault) {
  const bool fsync = fault == SyscallFault::kFsync;
  // The last two numbers of a jump say how many instructions to skip when the test holds and when
  // it does not. With 1, 0 a match steps over the next ALLOW and a mismatch lands on it, so only a
  // call that passes every test reaches the final ERRNO. The architecture is tested first because
  // call numbers differ between architectures.
  std::vector<sock_filter> program = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<__u32>(fsync ? SYS_fsync : SYS_openat), 1, 0),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  if (!fsync) {
    // openat's flags are its third argument.
    program.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])));
    // JSET tests for a shared bit, so O_DIRECTORY matches even when combined with other flags.
    program.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, O_DIRECTORY, 1, 0));
    program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
  }
  program.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EIO));
  sock_fprog fprog{static_cast<unsigned short>(program.size()), program.data()};
  // The kernel refuses a filter from an unprivileged process unless no_new_privs is already set,
  // so the order matters.
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 && ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &fprog) == 0;
}

}  // namespace

std::string RunWithSyscallFault(SyscallFault fault, const std::function<std::string()>& body) {
  return RunInChild([&] { return InstallFilter(fault) ? body() : std::string("child: no seccomp filter"); }).text;
}

}  // namespace brinkvale::test
