// The guess worker inside the daemon: `kestrove daemon --foreground` names the thread and,
// about 15 s after it starts, writes the answer of a stand-in guess program.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "ml/guess.hpp"
#include "testing/child.hpp"
#include "undo/testing.hpp"

namespace kestrove::guess {
namespace {

using namespace std::chrono_literals;
using kestrove::testing::Child;
using kestrove::testing::eventually;
using undo::testing::read_file;
using undo::testing::write_file;

const std::string kAnswered =
    R"({"id":"a1","app":"Cursor","probability":0.95,"by":"on-device model"})"
    "\n";

// A folder in /tmp, on the build tree's file system, so the program can be linked into it.
struct LinkableDir {
  std::string path;
  LinkableDir() {
    char pattern[] = "/tmp/kestrove-guess-XXXXXX";
    path = ::mkdtemp(pattern);
  }
  ~LinkableDir() {
    std::error_code ec;
    std::filesystem::remove_all(path, ec);
  }
  std::string operator/(const std::string& name) const { return path + "/" + name; }
};

void prepare_home(const std::string& home) {
  write_file(home + "/.local/state/tessiva/kestrove/activity.jsonl",
             R"({"unix":1700000000,"app":"Unknown","kind":"changed","summary":"wrote cart.js",)"
             R"("probability":0.5,"candidates":["Claude","Cursor"],"id":"a1"})"
             "\n");
}

void fake_program(const std::string& path) {
  write_file(path, "#!/bin/sh\ncat >/dev/null\necho '{\"app\":\"Cursor\",\"probability\":0.97}'\n");
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

bool has_thread(pid_t pid, const std::string& name) {
  std::error_code ec;
  for (const auto& task :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    if (read_file(task.path().string() + "/comm") == name + "\n") return true;
  }
  return false;
}

// Starts `program` as the daemon with HOME and the socket of its own; KESTROVE_GUESS unset.
Child start_copy(const std::string& program, const std::string& home, const std::string& socket) {
  Child child;
  child.pid = ::fork();
  if (child.pid == 0) {
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("KESTROVE_SOCK", socket.c_str(), 1);
    ::unsetenv("KESTROVE_GUESS");
    int null = ::open("/dev/null", O_RDWR);
    for (int fd : {0, 1, 2}) ::dup2(null, fd);
    ::execl(program.c_str(), program.c_str(), "daemon", "--foreground", nullptr);
    ::_exit(127);
  }
  return child;
}

TEST(GuessDaemon, TheWorkerThreadAnswersWithinTwentySeconds) {
  LinkableDir dir;
  // With KESTROVE_GUESS naming the program.
  std::string home = dir / "home";
  prepare_home(home);
  fake_program(dir / "fake-guess");
  Child daemon = kestrove::testing::spawn(
      {"daemon", "--foreground"},
      {{"HOME", home}, {"KESTROVE_SOCK", dir / "k.sock"}, {"KESTROVE_GUESS", dir / "fake-guess"}});

  // And a copy of the program with "kestrove-guess" beside it.
  std::string beside = dir / "bin";
  std::filesystem::create_directories(beside);
  std::error_code ec;
  std::filesystem::create_hard_link(KESTROVE_BIN, beside + "/kestrove", ec);
  if (ec) std::filesystem::copy_file(KESTROVE_BIN, beside + "/kestrove");
  fake_program(beside + "/kestrove-guess");
  std::string other_home = dir / "other";
  prepare_home(other_home);
  Child copy = start_copy(beside + "/kestrove", other_home, dir / "o.sock");

  EXPECT_TRUE(eventually([&] { return has_thread(daemon.pid, "kestrove-guess"); }));
  EXPECT_TRUE(eventually([&] { return has_thread(copy.pid, "kestrove-guess"); }));
  EXPECT_TRUE(eventually([&] { return read_file(guesses_path(home)) == kAnswered; }, 25s))
      << read_file(guesses_path(home));
  EXPECT_TRUE(eventually([&] { return read_file(guesses_path(other_home)) == kAnswered; }, 25s))
      << read_file(guesses_path(other_home));
}

}  // namespace
}  // namespace kestrove::guess
