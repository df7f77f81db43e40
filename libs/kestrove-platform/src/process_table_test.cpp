#include "kestrove_platform/process_table.hpp"

#include <gtest/gtest.h>
#include <limits.h>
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

}  // namespace
}  // namespace kestrove_platform
