#include "testing/release_root.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

#include <gtest/gtest.h>

#include "base/files.h"

namespace brinkvale::testing {

std::string ReleaseDist() { return BRINKVALE_SOURCE_DIR "/dist"; }

bool ReleaseBuildMissing(std::initializer_list<const char*> names) {
  if (::geteuid() != 0) return true;
  for (const char* name : names) {
    if (::access((ReleaseDist() + "/" + name).c_str(), X_OK) != 0) return true;
  }
  return false;
}

Outcome RunCaptured(const std::vector<std::string>& argv, const std::string& scratch) {
  std::string out_path = scratch + "/stdout", err_path = scratch + "/stderr";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
  char* env[] = {path, nullptr};
  Outcome outcome;
  pid_t pid;
  int rc = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), env);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    outcome.err = "cannot start " + argv[0];
    return outcome;
  }
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  outcome.out = ReadFile(out_path).value_or("");
  outcome.err = ReadFile(err_path).value_or("");
  return outcome;
}

void WriteTestFile(const std::string& path, const std::string& content) {
  ASSERT_TRUE(MkdirAll(Dir(path)));
  std::ofstream file(path, std::ios::binary);
  file << content;
  file.close();
  ASSERT_TRUE(file) << "cannot write " << path;
}

void CopyTestFile(const std::string& from, const std::string& to) {
  auto content = ReadFile(from);
  ASSERT_TRUE(content) << content.error().message();
  WriteTestFile(to, *content);
  ASSERT_EQ(::chmod(to.c_str(), Stat(from)->st_mode & 07777), 0);
}

void MakeBareRoot(const std::string& root, std::initializer_list<const char*> names) {
  for (const char* name : names) CopyTestFile(ReleaseDist() + "/" + name, root + "/" + name);
  ASSERT_TRUE(MkdirAll(root + "/dev"));
  ASSERT_EQ(::mknod((root + "/dev/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  WriteTestFile(root + "/etc/hosts", "127.0.0.1 releases.brinkvale.io\n");
}

}  // namespace brinkvale::testing
