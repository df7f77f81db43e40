/*
 * Checks how command text is split into lines, how a command file is taken from disk, and how the
 * status turns into JSON. The splitting test works on strings alone, while the taker tests use
 * real files in a fresh directory. Those call take() several times in a row, because one call
 * moves the file aside and a later one reads what was added to the moved copy and removes it.
 * Files meant to be taken get mode 0600, since one that group or others can write is left where it
 * is.
 */
#include "KestroveBar/HarnessFiles.hpp"

#include <gtest/gtest.h>

namespace KestroveBar {
namespace {

TEST(HarnessFiles, SplitsAtEveryLineBreakAndTrims) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> commands;
  };
  // A CR LF pair counts as two breaks, and the empty line between them yields no command. After a
  // bad byte the scan moves on by a single byte, so in the cut-sequence case the line feed is
  // still seen as a break and "b" survives.
  const Case cases[] = {
      {"lf and crlf", "pause\r\nresume\n", {"pause", "resume"}},
      {"cr vt ff", "a\rb\vc\fd", {"a", "b", "c", "d"}},
      {"unicode breaks",
       "a\xC2\x85"
       "b\xE2\x80\xA8"
       "c\xE2\x80\xA9"
       "d",
       {"a", "b", "c", "d"}},
      {"blanks around", "  \t page:home \xC2\xA0\n", {"page:home"}},
      {"blank lines only", "\n  \n\t\n", {}},
      {"inner blanks kept", "answer: allow once \n", {"answer: allow once"}},
      {"upper case kept as is", "PAUSE\n", {"PAUSE"}},
      {"a line that is not utf-8 is dropped", "pause\n\xFF\nresume", {"pause", "resume"}},
      {"a bad byte inside a command", "pa\xFFuse\npage:home\n", {"page:home"}},
      {"a cut sequence before a break", "a\xE2\x80\nb", {"b"}},
      {"no final break", "pause", {"pause"}},
  };
  for (const auto& c : cases) EXPECT_EQ(splitCommands(c.text), c.commands) << c.name;
}

}  // namespace
}  // namespace KestroveBar

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <thread>

#include "BarTestSupport.hpp"

namespace KestroveBar {
namespace {

using namespace KestroveBar::testing;

TEST(CommandFileTaker, TakesCommandsOnceAndLeavesBlankFilesAlone) {
  auto dir = freshDir("taker-basic");
  auto path = dir + "/commands.txt";
  CommandFileTaker taker(path);
  EXPECT_TRUE(taker.take().commands.empty());  // no file yet

  writeFile(path, "\n  \n");
  ::chmod(path.c_str(), 0600);
  EXPECT_TRUE(taker.take().commands.empty());
  EXPECT_EQ(readFile(path), "\n  \n");  // never rewritten

  writeFile(path, " pause \nresume\n");
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(taker.take().commands, (std::vector<std::string>{"pause", "resume"}));
  EXPECT_FALSE(std::filesystem::exists(path));
  // This call reads the aside copy from the end of "resume", finds nothing new and removes the
  // copy, which the next check relies on.
  EXPECT_TRUE(taker.take().commands.empty());
  EXPECT_FALSE(std::filesystem::exists(taker.asidePath()));
}

TEST(CommandFileTaker, TakesFilesWithDamagedLines) {
  auto dir = freshDir("taker-damaged");
  auto path = dir + "/commands.txt";
  CommandFileTaker taker(path);
  writeFile(path, "\xFF\npause\nre\xC3sume\n");
  ::chmod(path.c_str(), 0600);
  auto taken = taker.take();
  EXPECT_EQ(taken.commands, (std::vector<std::string>{"pause"}));
  // The first and third lines count: 0xC3 opens a two-byte sequence, and the "s" behind it is no
  // continuation byte.
  EXPECT_EQ(taken.damaged, 2u);
  EXPECT_FALSE(std::filesystem::exists(path));

  // A file of damaged lines alone is taken too, so what is written next runs.
  writeFile(path, "\xFF\xFE\n");
  ::chmod(path.c_str(), 0600);
  taken = taker.take();
  EXPECT_TRUE(taken.commands.empty());
  // Damage is counted by line, not by byte, so two bad bytes on one line make 1.
  EXPECT_EQ(taken.damaged, 1u);
  writeFile(path, "resume\n");
  ::chmod(path.c_str(), 0600);
  EXPECT_EQ(taker.take().commands, (std::vector<std::string>{"resume"}));
}

TEST(CommandFileTaker, IgnoresFilesOthersCouldWriteOrThatAreLinks) {
  auto dir = freshDir("taker-trust");
  auto path = dir + "/commands.txt";
  CommandFileTaker taker(path);

  writeFile(path, "answer:allow\n");
  // 0620 lets the group write, 0602 lets others, 0666 both. Either bit is enough for the file to
  // be refused, and a refused file stays in place.
  for (mode_t mode : {0620, 0602, 0666}) {
    ::chmod(path.c_str(), mode);
    EXPECT_TRUE(taker.take().commands.empty()) << std::oct << mode;
    EXPECT_TRUE(std::filesystem::exists(path));
  }
  std::filesystem::remove(path);

  writeFile(dir + "/elsewhere.txt", "answer:allow\n");
  ::chmod((dir + "/elsewhere.txt").c_str(), 0600);
  // The target alone would pass, being ours with mode 0600. It is the link that is refused,
  // because the check looks at the path itself and does not follow it.
  std::filesystem::create_symlink(dir + "/elsewhere.txt", path);
  EXPECT_TRUE(taker.take().commands.empty());
  EXPECT_EQ(readFile(dir + "/elsewhere.txt"), "answer:allow\n");

  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  EXPECT_TRUE(taker.take().commands.empty());
}

// A writer that opened the file before it was taken may write long after (a script paused
// between its open and its write): its lines still run, once, and the aside copy goes only
// when nobody holds it open.
TEST(CommandFileTaker, AWriterHoldingTheTakenFileOpenLosesNothing) {
  auto dir = freshDir("taker-held");
  auto path = dir + "/commands.txt";
  CommandFileTaker taker(path);
  // The descriptor belongs to the file and not to its name, so after the rename put() goes on
  // writing into the aside copy.
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  auto put = [&](const std::string& line) {
    return ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  };
  ASSERT_TRUE(put("pause\n"));
  EXPECT_EQ(taker.take().commands, (std::vector<std::string>{"pause"}));
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_TRUE(taker.take().commands.empty());
  // These bytes land behind the 6 of "pause\n" already counted, so the next take starts at offset
  // 6 and returns "resume" alone.
  ASSERT_TRUE(put("resume\n"));
  EXPECT_EQ(taker.take().commands, (std::vector<std::string>{"resume"}));
  EXPECT_TRUE(taker.take().commands.empty());
  ::close(fd);
  // With the writer gone, this call can drop the aside copy.
  EXPECT_TRUE(taker.take().commands.empty());
  EXPECT_FALSE(std::filesystem::exists(taker.asidePath()));
}

TEST(CommandFileTaker, CommandsAppendedWhileBeingTakenEachRunOnce) {
  auto dir = freshDir("taker-race");
  auto path = dir + "/commands.txt";
  CommandFileTaker taker(path);
  constexpr int kCommands = 1000;
  // The mask belongs to the whole process, so the old one is kept and put back at the end.
  auto oldMask = ::umask(077);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (int i = 0; i < kCommands; ++i) {
      // Opening the path anew for each command lets a rename fall between two commands or between
      // an open and its write.
      int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0600);
      ASSERT_GE(fd, 0);
      std::string line = "c" + std::to_string(i) + "\n";
      ASSERT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ::close(fd);
      if (i % 20 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    done = true;
  });
  std::map<std::string, int> seen;
  auto collect = [&] {
    for (auto& c : taker.take().commands) ++seen[c];
  };
  while (!done) {
    collect();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  writer.join();
  // The first call drains the old aside copy and whatever still lies at the path; the second
  // clears the aside copy the first may have left.
  collect();
  collect();
  ::umask(oldMask);
  // The size shows that no command was lost, the counts below that none ran twice.
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCommands));
  for (const auto& [command, count] : seen) EXPECT_EQ(count, 1) << command;
}

TEST(HarnessStatus, NullWhereThereIsNoError) {
  HarnessStatus s;
  s.icon = "notProtected";
  s.title = "Not protected";
  s.setupError = "Could not start.";
  auto j = statusJson(s);
  // Both error keys are present even without an error, as null, so the object has the same nine
  // keys in each state.
  EXPECT_EQ(j.size(), 9u);
  EXPECT_TRUE(j["doctorError"].is_null());
  EXPECT_EQ(j["setupError"], "Could not start.");
  EXPECT_EQ(j["pending"], 0);
}

}  // namespace
}  // namespace KestroveBar
