// The built program as the guess worker starts it: a request on standard input, nothing on
// standard error, no file left behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kestrove_platform/process.hpp"

namespace kestrove_guess {
namespace {

namespace fs = std::filesystem;

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ::signal(SIGPIPE, SIG_IGN); }

  void SetUp() override {
    const char* base = std::getenv("KESTROVE_TEST_TMP");
    fs::path root = base != nullptr ? base : "/tmp";
    fs::create_directories(root);
    std::string pattern = (root / "guess-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  // Runs the program in the empty folder, which is also its home and temporary folder, and
  // checks that both output streams stay empty and the folder too.
  int run_program(const std::string& input, std::vector<std::string> args = {}) {
    std::vector<std::string> argv = {"env",
                                     "-C",
                                     dir_.string(),
                                     "HOME=" + dir_.string(),
                                     "TMPDIR=" + dir_.string(),
                                     KESTROVE_GUESS_BIN};
    argv.insert(argv.end(), args.begin(), args.end());
    kestrove_platform::RunOptions options;
    options.input = input;
    options.timeout = std::chrono::seconds(30);
    auto result = kestrove_platform::run_capture(argv, options);
    if (!result) {
      ADD_FAILURE() << result.error();
      return -1;
    }
    EXPECT_EQ(result->out, "") << input;
    EXPECT_EQ(result->err, "") << input;
    EXPECT_TRUE(fs::is_empty(dir_)) << input;
    return result->exit_status;
  }

  fs::path dir_;
};

TEST_F(ProgramTest, BadRequestsExitOne) {
  for (const std::string input :
       {"", "not json", R"({"change":"c"})", R"({"change":5,"candidates":["Claude"]})",
        R"({"change":"c","candidates":[]})"}) {
    EXPECT_EQ(run_program(input), 1) << input;
  }
}

TEST_F(ProgramTest, ValidRequestExitsTwoWithoutAModel) {
  const std::string request =
      R"({"change":"wrote a.txt","folder":"/w","candidates":["Claude","Cursor"],"evidence":"e"})";
  EXPECT_EQ(run_program(request), 2);
  EXPECT_EQ(run_program(request, {"--fake", "-v"}), 2);
}

}  // namespace
}  // namespace kestrove_guess
