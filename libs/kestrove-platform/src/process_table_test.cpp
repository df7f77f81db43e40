#include "kestrove_platform/process_table.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <algorithm>

namespace kestrove_platform {
namespace {

TEST(ProcessTable, FindsThisProcessWithItsParentProgramArgumentsAndFolder) {
#if !defined(__linux__)
  GTEST_SKIP() << "no process table on this system";
#endif
  auto table = process_table();
  ASSERT_TRUE(table) << table.error();
  auto self = std::find_if(table->begin(), table->end(), [](const ProcessRow& row) {
    return row.pid == static_cast<std::uint32_t>(::getpid());
  });
  ASSERT_NE(self, table->end());
  EXPECT_EQ(self->ppid, static_cast<std::uint32_t>(::getppid()));
  EXPECT_EQ(self->pgid, static_cast<std::uint32_t>(::getpgrp()));
  char exe[PATH_MAX] = {};
  ASSERT_GT(::readlink("/proc/self/exe", exe, sizeof exe - 1), 0);
  EXPECT_EQ(self->exe, exe);
  ASSERT_FALSE(self->argv.empty());
  EXPECT_TRUE(std::is_sorted(table->begin(), table->end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));

  char cwd[PATH_MAX] = {};
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(process_cwd(static_cast<std::uint32_t>(::getpid())).value(), std::string(cwd));
  EXPECT_EQ(process_uid(static_cast<std::uint32_t>(::getpid())).value(), ::getuid());
  // An id no process has.
  EXPECT_FALSE(process_row(0x7ffffff0u));
  EXPECT_FALSE(process_cwd(0x7ffffff0u).value());
  EXPECT_FALSE(process_uid(0x7ffffff0u).value());
  // This process shares its own namespaces; one that has ended cannot be examined.
  EXPECT_EQ(process_in_other_namespaces(static_cast<std::uint32_t>(::getpid())),
            std::optional<bool>(false));
  EXPECT_EQ(process_in_other_namespaces(0x7ffffff0u), std::nullopt);
}

// Who drives a pseudo-terminal, and which terminal and session a process has: this process
// holds a master, and a child in a session of its own takes the terminal as its controlling one.
TEST(ProcessTable, NamesTheHolderOfATerminalsMasterAndTheTerminalOfASession) {
#if !defined(__linux__)
  GTEST_SKIP() << "no process table on this system";
#endif
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string name = ::ptsname(master);
  const auto index = static_cast<std::uint32_t>(std::stoul(name.substr(name.rfind('/') + 1)));
  const auto self = static_cast<std::uint32_t>(::getpid());
  auto held = pty_masters(::getuid(), 1'000'000);
  EXPECT_NE(std::find(held.begin(), held.end(), PtyMaster{self, index}), held.end()) << name;
  // Another user's processes are not looked at, and the bound stops the scan.
  for (const auto& m : pty_masters(::getuid() + 1, 1'000'000)) EXPECT_NE(m.pid, self);
  EXPECT_TRUE(pty_masters(::getuid(), 0).empty());

  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::setsid();
    const int slave = ::open(name.c_str(), O_RDWR);  // becomes the controlling terminal
    char byte = slave >= 0 ? 'y' : 'n';
    (void)!::write(ready[1], &byte, 1);
    ::pause();
    ::_exit(0);
  }
  ASSERT_GT(child, 0);
  char byte = 0;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  EXPECT_EQ(byte, 'y');
  struct stat st {};
  ASSERT_EQ(::stat(name.c_str(), &st), 0);
  auto row = process_row(static_cast<std::uint32_t>(child));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->session, static_cast<std::uint32_t>(child));
  EXPECT_EQ(row->terminal, static_cast<std::uint32_t>(st.st_rdev));
  // This process's own session, as the system names it.
  EXPECT_EQ(process_row(self)->session, static_cast<std::uint32_t>(::getsid(0)));
  ::close(ready[0]);
  ::close(ready[1]);
  ::close(master);
}

TEST(ProcessTable, AnInstalledProgramIsAFileOnlyRootCanChange) {
#if !defined(__linux__)
  GTEST_SKIP() << "no process table on this system";
#endif
  char sh[PATH_MAX] = {};
  ASSERT_NE(::realpath("/bin/sh", sh), nullptr);
  EXPECT_EQ(installed_file("/bin/sh"), std::string(sh));  // the link's target
  EXPECT_EQ(installed_file("/nonexistent/xterm"), std::nullopt);
  EXPECT_EQ(installed_file("/usr/bin"), std::nullopt);  // not a file
  char tmpl[] = "/tmp/kinst-XXXXXX";
  const int fd = ::mkstemp(tmpl);
  ASSERT_GE(fd, 0);
  ::close(fd);
  ASSERT_EQ(::chmod(tmpl, 0775), 0);  // its group may write it
  EXPECT_EQ(installed_file(tmpl), std::nullopt);
  ASSERT_EQ(::chmod(tmpl, 0755), 0);
  // Root's own files are installed ones; anyone else's are not.
  EXPECT_EQ(installed_file(tmpl).has_value(), ::getuid() == 0);
  std::remove(tmpl);
}

}  // namespace
}  // namespace kestrove_platform
