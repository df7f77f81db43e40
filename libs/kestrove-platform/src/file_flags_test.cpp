/*
 * Checks the immutable flag twice: on a real file, where the system lets it be set, and through
 * FakeImmutableFlags, which takes over for as long as it is in scope. The fixture supplies a
 * temporary file and a link to it, and clears the flag before removing them.
 */
#include "kestrove_platform/file_flags.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "kestrove_platform/fake_file_flags.hpp"

namespace kestrove_platform {
namespace {

class FileFlags : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrove-flags-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base = pattern;
    file = base + "/file";
    std::ofstream(file) << "x";
    std::filesystem::create_symlink(file, base + "/link");
  }
  // The flag must go first, since a file that is still immutable could not be removed. The
  // error_code overload keeps a failed removal from throwing.
  void TearDown() override {
    (void)ImmutableFlags::current().set(file, false);
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  std::string base, file;
};

TEST_F(FileFlags, RealFlagIsSetReadAndClearedWhereTheSystemAllows) {
  auto missing = user_immutable(base + "/missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(set_user_immutable(base + "/missing", true));
  // A final link has no flags of its own and is never followed to its target.
  EXPECT_FALSE(set_user_immutable(base + "/link", true));

  auto set = set_user_immutable(file, true);
  // Setting the flag usually needs privileges and a file system that supports it, so a refusal
  // skips the rest. The checks above hold either way.
  if (!set) GTEST_SKIP() << "the flag cannot be set here: " << set.error().message();
  EXPECT_EQ(user_immutable(file), true);
  EXPECT_EQ(::unlink(file.c_str()), -1) << "a flagged file could be removed";
  ASSERT_TRUE(set_user_immutable(file, false));
  EXPECT_EQ(user_immutable(file), false);
  EXPECT_EQ(user_immutable(base + "/link").has_value(), false);
}

TEST_F(FileFlags, FakeStandsInWhileItLives) {
  {
    FakeImmutableFlags fake;
    ASSERT_TRUE(set_user_immutable(file, true));
    EXPECT_TRUE(fake.flagged(file));
    EXPECT_EQ(user_immutable(file), true);
    // From here on the fake refuses changes, yet a query for a missing path must still report the
    // path as missing.
    fake.fail_with = std::make_error_code(std::errc::operation_not_permitted);
    EXPECT_EQ(set_user_immutable(file, false).error(), std::errc::operation_not_permitted);
    EXPECT_EQ(user_immutable(base + "/missing").error(), std::errc::no_such_file_or_directory);
  }
  // The real flag was never touched.
  auto real = user_immutable(file);
  // The flag may be unreadable on this file system, in which case there is nothing to compare.
  if (real) {
    EXPECT_FALSE(*real);
  }
}

}  // namespace
}  // namespace kestrove_platform
