// Runs a piece of a test in a child process in which one system call fails
// with EIO, for failures the file system will not produce on demand (a
// directory flush, say). The child's seccomp filter dies with it.
#ifndef BRINKVALE_TESTING_SYSCALL_FAULT_H_
#define BRINKVALE_TESTING_SYSCALL_FAULT_H_

#include <functional>
#include <string>

namespace brinkvale::test {

enum class SyscallFault {
  kFsync,              // every fsync(2)
  kOpenDirectoryFlag,  // every openat(2) with O_DIRECTORY
};

// Runs body in a child under the fault and returns the text body returned,
// or a text beginning "child:" when the child could not run it.
std::string RunWithSyscallFault(SyscallFault fault, const std::function<std::string()>& body);

}  // namespace brinkvale::test

#endif  // BRINKVALE_TESTING_SYSCALL_FAULT_H_
