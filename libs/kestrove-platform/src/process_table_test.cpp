#include "kestrove_platform/process_table.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// A child that is dumpable or not as asked, running as an ordinary user (root's processes are
// root's to trace either way), until the returned pipe closes.
struct DumpChild {
  pid_t pid = -1;
  int release = -1;
};
DumpChild start_dump_child(bool dumpable) {
  int to_child[2], ready[2];
  if (::pipe(to_child) != 0 || ::pipe(ready) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(to_child[1]);
    ::close(ready[0]);
    // Changing the user makes a process non-dumpable by itself: the flag is set after.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(1);
    ::prctl(PR_SET_DUMPABLE, dumpable ? 1 : 0, 0, 0, 0);
    char byte = 1;
    (void)!::write(ready[1], &byte, 1);
    (void)!::read(to_child[0], &byte, 1);
    ::_exit(0);
  }
  ::close(to_child[0]);
  ::close(ready[1]);
  char byte = 0;
  (void)!::read(ready[0], &byte, 1);
  ::close(ready[0]);
  return {pid, to_child[1]};
}

TEST(ProcessTable, TellsWhetherAProcessIsTracedAndWhetherItCouldBe) {
#if !defined(__linux__)
  GTEST_SKIP() << "no process table on this system";
#endif
  const auto self = static_cast<std::uint32_t>(::getpid());
  EXPECT_EQ(process_tracer(self), std::optional<std::uint32_t>(0));
  EXPECT_EQ(process_tracer(0x7ffffff0u), std::nullopt);
  EXPECT_EQ(process_traceable(0x7ffffff0u), std::nullopt);
  for (bool dumpable : {true, false}) {
    DumpChild child = start_dump_child(dumpable);
    ASSERT_GT(child.pid, 0);
    EXPECT_EQ(process_traceable(static_cast<std::uint32_t>(child.pid)),
              std::optional<bool>(dumpable))
        << (dumpable ? "dumpable" : "not dumpable");
    EXPECT_EQ(process_tracer(static_cast<std::uint32_t>(child.pid)),
              std::optional<std::uint32_t>(0));
    ::close(child.release);
    ::waitpid(child.pid, nullptr, 0);
  }
}

}  // namespace
}  // namespace kestrove_platform
