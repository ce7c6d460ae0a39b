#include "testing/child.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/files.h"

namespace brinkvale::test {

ChildRun RunInChild(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return {"child: pipe failed"};
  UniqueFd read_end(fds[0]);
  UniqueFd write_end(fds[1]);
  pid_t pid = ::fork();
  if (pid < 0) return {"child: fork failed"};
  if (pid == 0) {
    read_end.Reset();
    std::string text = body();
    for (size_t sent = 0; sent < text.size();) {
      ssize_t n = ::write(write_end.get(), text.data() + sent, text.size() - sent);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::_exit(0);
  }
  write_end.Reset();
  ChildRun run;
  char buffer[65536];
  for (ssize_t n; (n = ::read(read_end.get(), buffer, sizeof buffer)) > 0;) {
    run.text.append(buffer, static_cast<size_t>(n));
  }
  read_end.Reset();
  int status = 0;
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) run.text = "child: ended abnormally";
  run.peak_kib = usage.ru_maxrss;
  return run;
}

}  // namespace brinkvale::test
