/*
 * Drives the guess worker from its JSON readers and writers up to whole passes over a temporary
 * home folder. The fixtures write an activity log and a shell script that plays the guess program;
 * the script logs what it is asked, so a test can set the requests beside the lines stored in
 * `guesses.jsonl`. State is carried on disk between steps: a second pass skips what the first one
 * answered, which makes the order of passes and file removals within a test matter.
 */
#include "ml/guess.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "testing/child.hpp"
#include "undo/testing.hpp"

namespace kestrove::guess {
namespace {

using namespace std::chrono_literals;
using kestrove::recorder::Observed;
using undo::testing::read_file;
using undo::testing::ScopedEnv;
using undo::testing::TempDir;
using undo::testing::write_file;

// Has to name the same folder that the worker derives from a home folder, since fixtures written
// here are read back through `pass` and `read`.
std::string state(const std::string& home) { return home + "/.local/state/tessiva/kestrove"; }

// With an id and a `p` below 0.8 the result qualifies for a guess, as the default candidates are
// not empty. They hold "Cursor" and "Claude" in exactly this spelling, so the script's answer
// "cursor" names none of them.
Observed record(std::optional<std::string> id, std::string summary, std::optional<float> p,
                std::vector<std::string> candidates = {"Claude", "Cursor", "Codex"}) {
  Observed r;
  r.unix = 1700000000;
  r.app = "Unknown";
  r.kind = "changed";
  r.summary = std::move(summary);
  r.probability = p;
  r.candidates = std::move(candidates);
  r.id = std::move(id);
  return r;
}

// Records keep their order in the file, which the pass test relies on when it compares the order
// of requests. The dereference needs every fixture record to convert to JSON.
void write_activity(const std::string& home, const std::vector<Observed>& records) {
  std::string text;
  for (const Observed& r : records) text += *kestrove::recorder::to_json_line(r) + "\n";
  write_file(state(home) + "/activity.jsonl", text);
}

// A stand-in guess program: logs each request as one line, then answers by the record's
// summary.
std::string fake_program(const std::string& dir) {
  std::string path = dir + "/kestrove-guess";
  // `cat` takes in the whole request before any answer is given. The patterns match compact JSON,
  // quotes included, so a space after the colon would leave a request unanswered. "chatty" prints
  // 300000 spaces, far past the 65536 bytes kept, and then a good answer: white space is allowed
  // around an answer, so its size is what rules it out. "slow" uses `exec` so that the sleep takes
  // the place of the shell instead of becoming its child.
  write_file(
      path,
      "#!/bin/sh\n"
      "req=$(cat)\n"
      "printf '%s\\n' \"$req\" >> \"" +
          dir +
          "/requests.log\"\n"
          "case \"$req\" in\n"
          "  *'\"change\":\"high\"'*) echo '{\"app\":\"Cursor\",\"probability\":0.97}' ;;\n"
          "  *'\"change\":\"negative\"'*) printf ' "
          "\\n{\"why\":1,\"probability\":-0.2,\"app\":\"Claude\"}\\n\\n' ;;\n"
          "  *'\"change\":\"letter case\"'*) echo '{\"app\":\"cursor\",\"probability\":0.5}' ;;\n"
          "  *'\"change\":\"exit 1\"'*) echo '{\"app\":\"Cursor\",\"probability\":0.5}'; exit 1 "
          ";;\n"
          "  *'\"change\":\"exit 2\"'*) exit 2 ;;\n"
          "  *'\"change\":\"prose\"'*) echo 'Cursor, most likely' ;;\n"
          "  *'\"change\":\"two objects\"'*) echo '{\"app\":\"Cursor\",\"probability\":0.5}{}' ;;\n"
          "  *'\"change\":\"chatty\"'*) head -c 300000 /dev/zero | tr '\\000' ' '; echo "
          "'{\"app\":\"Cursor\",\"probability\":0.5}' ;;\n"
          "  *'\"change\":\"slow\"'*) exec sleep 30 ;;\n"
          "esac\n");
  // The worker starts this path as a program, so the script needs its execute bit.
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

// Gives only lines ended by a line feed: "a\nb" yields just "a", and an empty text yields nothing.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    out.push_back(text.substr(start, end - start));
  }
  return out;
}

// The `change` of every logged request, in order.
std::vector<std::string> asked(const std::string& log) {
  std::vector<std::string> out;
  for (const std::string& line : lines(log)) {
    // 10 is the length of `"change":"`, so `from` is the first character of the value. The value
    // ends at the next quote, so summaries used with this helper must not contain one.
    auto from = line.find("\"change\":\"") + 10;
    out.push_back(line.substr(from, line.find('"', from) - from));
  }
  return out;
}

// The umask can only be read by setting it, so it is zero for a moment and then put back. It
// belongs to the whole process: no other thread should create files meanwhile.
mode_t current_umask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// With WNOHANG, `waitpid` gives 0 for children still running and a pid for one that ended
// unreaped; both count as having children. Only a failure with ECHILD proves there are none.
bool has_children() {
  errno = 0;
  return !(::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD);
}

// In the order interval, deadline, poll. One second is ample for the scripts that answer at once
// and still cuts off the one that sleeps for 30.
const Times kQuick{0ms, 1s, 10ms};

// 0.95f widened to a double is about 0.949999988, so the text "0.95" comes out only if the number
// is formatted as a float. Each text is also parsed back and must give an equal guess.
TEST(GuessLine, WrittenInKeyOrderWithTheShortestFloatText) {
  struct Case {
    float probability;
    const char* text;
  } cases[] = {{0.95f, "0.95"}, {0.0f, "0"}, {0.1f, "0.1"}, {0.333f, "0.333"}, {1e-7f, "1e-07"}};
  for (const auto& c : cases) {
    // The quote inside the id checks that texts are escaped on writing and unescaped on reading.
    Guess g{"a\"1", "Cursor", c.probability, "on-device model"};
    std::string want = std::string(R"({"id":"a\"1","app":"Cursor","probability":)") + c.text +
                       R"(,"by":"on-device model"})";
    EXPECT_EQ(to_json_line(g), want);
    EXPECT_EQ(parse_guess(want), g) << c.text;
  }
  // The byte 0xff occurs in no UTF-8 text, so there is no JSON for this guess.
  EXPECT_EQ(to_json_line(Guess{"a\xff", "Cursor", 0.5f, "x"}), std::nullopt);
}

// A key that is present with the wrong type fails just like a missing one, null included. The
// number may be written as an integer: `1` reads as a probability.
TEST(GuessLine, ReadNeedsAllFourKeysAndIgnoresOthers) {
  struct Case {
    const char* name;
    const char* line;
    bool reads;
  } cases[] = {
      {"plain", R"({"id":"a","app":"B","probability":0.5,"by":"on-device model"})", true},
      {"keys in any order, unknown ones",
       R"({"by":"x","zz":[1],"probability":1,"app":"B","id":"a"})", true},
      {"no by", R"({"id":"a","app":"B","probability":0.5})", false},
      {"no probability", R"({"id":"a","app":"B","by":"x"})", false},
      {"null probability", R"({"id":"a","app":"B","probability":null,"by":"x"})", false},
      {"probability as text", R"({"id":"a","app":"B","probability":"0.5","by":"x"})", false},
      {"id as number", R"({"id":1,"app":"B","probability":0.5,"by":"x"})", false},
      {"repeated key", R"({"id":"a","id":"b","app":"B","probability":0.5,"by":"x"})", false},
      {"array", R"([])", false},
      {"torn", R"({"id":"a","app":"B","probabil)", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_guess(c.line).has_value(), c.reads) << c.name;
}

TEST(GuessRead, LaterLineWinsAndDamagedLinesAreSkipped) {
  TempDir dir;
  std::string home = dir / "home";
  EXPECT_TRUE(read(home).empty());  // no file
  // Six lines in all: "b" ended by CR LF, a first "a", a line with a byte that is not UTF-8, a
  // torn "a", an empty line, and a last "a" without a line feed. The torn one must neither replace
  // the earlier "a" nor stop the reading, and the unended one still counts.
  write_file(state(home) + "/guesses.jsonl",
             R"({"id":"b","app":"Claude","probability":0.4,"by":"on-device model"})"
             "\r\n"
             R"({"id":"a","app":"Cursor","probability":0.5,"by":"on-device model"})"
             "\n"
             "{\"id\":\"c\",\"app\":\"Cur\xff\",\"probability\":0.5,\"by\":\"x\"}\n"
             R"({"id":"a","app":"Cur)"
             "\n"
             "\n"
             R"({"id":"a","app":"Codex","probability":0.75,"by":"on-device model"})");
  auto got = read(home);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got.at("a"), (Guess{"a", "Codex", 0.75f, "on-device model"}));
  EXPECT_EQ(got.at("b"), (Guess{"b", "Claude", 0.4f, "on-device model"}));
  EXPECT_EQ(got.begin()->first, "a");  // ordered by id
}

// Parsing does not judge the range: 1e300 is past the largest float, about 3.4e38, and comes back
// as infinity. Bringing it down to 0.95 is left to `ask`.
TEST(GuessAnswer, AppAndProbabilityRequired) {
  struct Case {
    const char* name;
    const char* text;
    std::optional<Answer> want;
  } cases[] = {
      {"plain", R"({"app":"Cursor","probability":0.5})", Answer{"Cursor", 0.5f}},
      {"white space around, extra keys", " \n\t{\"x\":null,\"probability\":1,\"app\":\"A\"}\n\n",
       Answer{"A", 1.0f}},
      {"past the float range", R"({"app":"A","probability":1e300})",
       Answer{"A", std::numeric_limits<float>::infinity()}},
      {"no probability", R"({"app":"A"})", std::nullopt},
      {"no app", R"({"probability":0.5})", std::nullopt},
      {"app not text", R"({"app":["A"],"probability":0.5})", std::nullopt},
      {"two objects", R"({"app":"A","probability":0.5}{})", std::nullopt},
      {"prose", "Cursor, most likely", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_answer(c.text), c.want) << c.name;
}

// All four keys are written even when the record lacks a folder or evidence, so the guess program
// meets null and not a missing key.
TEST(GuessRequest, KeysInOrderAndNullForAbsentTexts) {
  Observed r = record("a1", "wrote 2 files", 0.5f, {"Claude", "Cursor"});
  EXPECT_EQ(
      request_json(r),
      R"({"change":"wrote 2 files","folder":null,"candidates":["Claude","Cursor"],"evidence":null})");
  r.folder = "/Users/me/shop";
  r.evidence = "Cursor wrote to /Users/me/shop 3 s earlier";
  EXPECT_EQ(
      request_json(r),
      R"({"change":"wrote 2 files","folder":"/Users/me/shop","candidates":["Claude","Cursor"],)"
      R"("evidence":"Cursor wrote to /Users/me/shop 3 s earlier"})");
}

// The limit is exclusive. 0.8f is about 0.80000001 and must not qualify, while the next float
// below it, about 0.79999995, must. A record without a probability is not treated as a weak one.
TEST(GuessQualifies, OnlyWeakAttributionsWithCandidatesAndAnUnguessedId) {
  const std::set<std::string> guessed = {"done"};
  struct Case {
    const char* name;
    Observed r;
    bool want;
  } cases[] = {
      {"0.79", record("a", "x", 0.79f), true},
      {"just below 0.8 as a float", record("a", "x", std::nextafter(0.8f, 0.0f)), true},
      {"0.8 itself", record("a", "x", 0.8f), false},
      {"no probability", record("a", "x", std::nullopt), false},
      {"no candidates", record("a", "x", 0.5f, {}), false},
      {"no id", record(std::nullopt, "x", 0.5f), false},
      {"already guessed", record("done", "x", 0.5f), false},
  };
  for (const auto& c : cases) EXPECT_EQ(qualifies(c.r, guessed), c.want) << c.name;
}

// One pass over a fixture with a program that logs what it is asked: exactly the expected
// lines, nothing asked about twice once answered, and no child left behind.
TEST(GuessPass, AsksQualifyingRecordsAndKeepsOnlyGoodAnswers) {
  ::signal(SIGPIPE, SIG_IGN);  // as the program's entry does
  TempDir dir;
  std::string home = dir / "home";
  std::string program = fake_program(dir.path());
  // Nine of these thirteen are asked about. The four that must be left out carry the summary
  // "high", to which the script gives a good answer, so asking about one by mistake would show in
  // the request log, and for those with an id and candidates in the guesses too.
  write_activity(home, {
                           record("a-high", "high", 0.79f),
                           record("a-never-1", "high", 0.8f),
                           record("a-never-2", "high", std::nullopt),
                           record("a-never-3", "high", 0.1f, {}),
                           record(std::nullopt, "high", 0.1f),
                           record("a-negative", "negative", 0.2f),
                           record("a-case", "letter case", 0.5f),
                           record("a-exit1", "exit 1", 0.5f),
                           record("a-exit2", "exit 2", 0.5f),
                           record("a-prose", "prose", 0.5f),
                           record("a-two", "two objects", 0.5f),
                           record("a-chatty", "chatty", 0.5f),
                           record("a-slow", "slow", 0.5f),
                       });
  // Listed in the order of the activity log, since requests are made one after another in that
  // order. Several of these print a usable answer, so what rejects them is the exit status, the
  // size or the spelling alone.
  const std::vector<std::string> failing = {"letter case", "exit 1", "exit 2", "prose",
                                            "two objects", "chatty", "slow"};
  // The answers are clamped: the script says 0.97 for "high" and 0.95 is stored; it says -0.2 for
  // "negative" and 0 is stored.
  const std::string guesses =
      R"({"id":"a-high","app":"Cursor","probability":0.95,"by":"on-device model"})"
      "\n"
      R"({"id":"a-negative","app":"Claude","probability":0,"by":"on-device model"})"
      "\n";

  auto start = std::chrono::steady_clock::now();
  pass(home, program, kQuick);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);  // the slow one ends at the deadline
  EXPECT_EQ(read_file(state(home) + "/guesses.jsonl"), guesses);
  std::vector<std::string> first = {"high", "negative"};
  first.insert(first.end(), failing.begin(), failing.end());
  EXPECT_EQ(asked(read_file(dir / "requests.log")), first);
  EXPECT_EQ(
      lines(read_file(dir / "requests.log"))[0],
      R"({"change":"high","folder":null,"candidates":["Claude","Cursor","Codex"],"evidence":null})");
  // Every program started must have been waited for by the time `pass` returns, the killed one
  // included.
  EXPECT_FALSE(has_children());

  // The answered ones are not asked again; the failed ones are.
  std::filesystem::remove(dir / "requests.log");
  // The log was removed first, so it now holds the requests of this pass alone. A failure leaves
  // no trace in `guesses.jsonl`, which is why the seven failing records still qualify.
  pass(home, program, kQuick);
  EXPECT_EQ(read_file(state(home) + "/guesses.jsonl"), guesses);
  EXPECT_EQ(asked(read_file(dir / "requests.log")), failing);
  EXPECT_FALSE(has_children());

  // A program that is not there stores nothing.
  std::filesystem::remove(state(home) + "/guesses.jsonl");
  // With the guesses gone all nine records qualify again, so it is the absent program, and not a
  // lack of records, that leaves the file unwritten.
  pass(home, dir / "no-such-program", kQuick);
  EXPECT_FALSE(std::filesystem::exists(state(home) + "/guesses.jsonl"));
  EXPECT_FALSE(has_children());
}

// A helper that starts a program of its own and overruns the deadline: neither the helper nor
// what it started runs on afterwards.
TEST(GuessAsk, DeadlineEndsTheHelperAndWhatItStarted) {
  TempDir dir;
  std::string program = dir / "kestrove-guess";
  // The script notes the pid of its background sleep and then waits for it, so both processes are
  // alive when the deadline comes.
  write_file(program, "#!/bin/sh\ncat >/dev/null\nsleep 30 &\necho $! > \"" + dir.path() +
                          "/started\"\nwait\n");
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  // Three seconds and not the one of `kQuick`: the script must have time to write the pid before
  // it is killed.
  EXPECT_EQ(ask(program, record("a-1", "slow", 0.5f), Times{0ms, 3s, 10ms}), std::nullopt);
  EXPECT_FALSE(has_children());  // the helper was reaped
  std::string started = read_file(dir / "started");
  while (!started.empty() && started.back() == '\n') started.pop_back();
  ASSERT_FALSE(started.empty());
  // The signal may take effect a little after `ask` returns, and only the helper is this process's
  // own child to wait for, so the other one is polled.
  EXPECT_TRUE(kestrove::testing::eventually([&] {
    // The line reads like "1234 (sleep) S …". The name may itself hold brackets, so the last one
    // is sought, and the state letter stands two places after it. No bracket means the process is
    // gone; "Z" means it has ended and awaits reaping by its new parent.
    std::string stat = read_file("/proc/" + started + "/stat");
    auto close = stat.rfind(')');
    return close == std::string::npos || stat.substr(close + 2, 1) == "Z";
  })) << started
      << " still runs";
}

TEST(GuessAppend, NeedsTheStateFolderAndARegularFile) {
  TempDir dir;
  std::string home = dir / "home";
  Guess g{"a", "Cursor", 0.5f, "on-device model"};
  EXPECT_FALSE(append(home, g));  // the state folder is not made here
  EXPECT_FALSE(std::filesystem::exists(state(home)));
  std::filesystem::create_directories(state(home));
  // Opening a FIFO for writing normally blocks until a reader comes, so a blocking open would hang
  // the test here.
  ASSERT_EQ(::mkfifo(guesses_path(home).c_str(), 0600), 0);
  EXPECT_FALSE(append(home, g));  // a FIFO without a reader does not hold the worker
  std::filesystem::remove(guesses_path(home));
  EXPECT_TRUE(append(home, g));
  // Appending does not look for an earlier line with the same id, so the same guess is stored
  // twice.
  EXPECT_TRUE(append(home, g));
  const std::string line = R"({"id":"a","app":"Cursor","probability":0.5,"by":"on-device model"})"
                           "\n";
  EXPECT_EQ(read_file(guesses_path(home)), line + line);
  struct stat st {};
  ASSERT_EQ(::stat(guesses_path(home).c_str(), &st), 0);
  // With a umask of 022, for example, the mode must be 0644.
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~current_umask());
}

TEST(GuessHelper, EnvironmentFirstThenBesideTheProgram) {
  ScopedEnv env;
  env.set("KESTROVE_GUESS", "/nowhere/kestrove-guess");
  EXPECT_EQ(helper(), "/nowhere/kestrove-guess");  // taken as it is
  env.set("KESTROVE_GUESS", "");
  // The test program has no kestrove-guess beside it.
  EXPECT_EQ(helper(), std::nullopt);
  env.set("KESTROVE_GUESS", std::nullopt);
  // Unset and empty must behave alike: both fall through to the search beside the program.
  EXPECT_EQ(helper(), std::nullopt);
}

// Appends racing a reader that takes no lock: every guess read is whole.
TEST(GuessRead, NeverSeesATornLineWhileTheWorkerAppends) {
  TempDir dir;
  std::string home = dir / "home";
  std::filesystem::create_directories(state(home));
  const std::string app(5000, 'x');  // long lines make a torn one likely if writes split
  constexpr int kCount = 300;
  std::atomic<bool> done = false;
  std::thread writer([&] {
    // Each guess has an id of its own, so the number of ids read equals the number of whole lines
    // read.
    for (int i = 0; i < kCount; ++i) {
      append(home, Guess{"g" + std::to_string(i), app, 0.5f, "on-device model"});
    }
    done = true;
  });
  std::size_t seen = 0;
  bool whole = true;
  while (!done) {
    auto got = read(home);
    for (const auto& [id, g] : got) whole = whole && g.app == app && g.id == id;
    // The file only grows, so a later read may not give fewer ids. This is EXPECT and not ASSERT
    // because leaving the test here would destroy a thread not yet joined, which ends the whole
    // program.
    EXPECT_GE(got.size(), seen);
    seen = got.size();
  }
  writer.join();
  EXPECT_TRUE(whole);
  // Read again after the join, since the loop may have stopped before it saw the last appends.
  EXPECT_EQ(read(home).size(), static_cast<std::size_t>(kCount));
}

}  // namespace
}  // namespace kestrove::guess
