#include "kestrove_audit/writer.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <functional>
#include <map>
#include <random>
#include <thread>

#include "kestrove_audit/reader.hpp"
#include "kestrove_audit/verify.hpp"
#include "testing.hpp"

namespace kestrove_audit::writer {
namespace {

namespace fs = std::filesystem;
using entry::kZeroHash;
using testing::decision;
using testing::read_file;
using testing::shell_action;
using testing::TempDir;
using testing::write_file;

unsigned mode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

entry::AuditEntry must_append(const AuditWriter& w, std::string raw = "ls") {
  auto e = w.append(shell_action(std::move(raw)), decision(), "policy");
  EXPECT_TRUE(e) << e.error().message();
  return e ? *e : entry::AuditEntry{};
}

std::size_t count_lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(AuditPaths, FolderRule) {
  using paths::PlatformPaths;
  EXPECT_EQ(*PlatformPaths("/home/u", std::nullopt, "/state").directory(), "/state");
  EXPECT_EQ(*PlatformPaths(std::nullopt, std::nullopt, "rel/dir").directory(), "rel/dir");
  EXPECT_EQ(*PlatformPaths("/home/u", std::nullopt, "").directory(), "");
  EXPECT_EQ(*PlatformPaths("/home/u", "/xdg", std::nullopt).directory(),
            "/home/u/Library/Logs/Tessiva/kestrove");
  auto none = PlatformPaths(std::nullopt, "/xdg", std::nullopt);
  ASSERT_FALSE(none.directory());
  EXPECT_EQ(none.directory().error().message(),
            "cannot locate the audit log because HOME is not set");
  auto writer = AuditWriter::create(none);
  ASSERT_FALSE(writer);
  EXPECT_EQ(writer.error().kind, WriterError::Kind::Path);
  EXPECT_EQ(writer.error().message(), "cannot locate the audit log because HOME is not set");

  auto empty = AuditWriter("").append(shell_action("ls"), decision(), std::nullopt);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind, WriterError::Kind::Io);
}

TEST(AuditWriter, FirstAppendCreatesThePrivateFolderAndStartsTheChain) {
  TempDir tmp;
  fs::path dir = tmp / "a/b/audit";
  ::umask(022);
  AuditWriter w(dir);
  auto first = must_append(w);
  EXPECT_EQ(first.prev_hash, kZeroHash);
  EXPECT_EQ(mode_of(dir), 0700u);
  for (const char* name : {kLogName, kHeadName, kLockName}) EXPECT_EQ(mode_of(dir / name), 0600u) << name;
  EXPECT_EQ(read_file(dir / kHeadName), R"({"entries":1,"hash":")" + first.hash + R"("})");
  EXPECT_EQ(read_file(dir / kLogName), *entry::to_line(first) + "\n");

  auto second = must_append(w);
  EXPECT_EQ(second.prev_hash, first.hash);
  EXPECT_EQ(*read_head(dir), (AuditHead{2, second.hash}));
  // No temporary head is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
}

// A record another process made is taken for its fields only: this writer stamps, chains and
// hashes it, and redacts and bounds its texts as for its own entries; records that could not
// be read back or that claim a risk outside 0..=1 are refused and nothing is written.
TEST(AuditWriter, ARelayedEntryIsStampedChainedAndRedactedHere) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  auto first = must_append(w);
  auto given = entry::AuditEntry::now(shell_action("ls"), decision(), "cli", kZeroHash);
  ASSERT_TRUE(given) << given.error().message();
  given->ts = "1999-01-01T00:00:00Z";
  given->prev_hash = "forged";
  given->hash = "forged";
  given->action["raw"] = "echo AKIAIOSFODNN7EXAMPLE";
  given->session = std::string(10'000, 's');
  auto relayed = w.append_relayed(*given);
  ASSERT_TRUE(relayed) << relayed.error().message();
  EXPECT_EQ(relayed->prev_hash, first.hash);
  EXPECT_NE(relayed->ts, "1999-01-01T00:00:00Z");
  EXPECT_EQ(relayed->action["raw"], "echo [REDACTED:aws_access_key_id]");
  EXPECT_EQ(relayed->session.rfind("[CUT: 10000 bytes, sha256 ", 0), 0u) << relayed->session;
  EXPECT_EQ(relayed->approver, std::optional<std::string>("cli"));
  auto summary = verify::verify_directory(tmp.path());
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->entries, 2u);

  struct Bad {
    const char* name;
    std::function<void(entry::AuditEntry&)> spoil;
    std::string error;
  } bad[] = {
      {"risk above one", [](entry::AuditEntry& e) { e.risk = 7; }, "risk 7 is outside 0..=1"},
      {"risk not a number", [](entry::AuditEntry& e) { e.risk = std::nan(""); },
       "risk nan is outside 0..=1"},
      {"action not an object", [](entry::AuditEntry& e) { e.action = "ls"; },
       "the action is not an object"},
  };
  for (const auto& b : bad) {
    entry::AuditEntry e = *given;
    b.spoil(e);
    auto refused = w.append_relayed(e);
    ASSERT_FALSE(refused) << b.name;
    EXPECT_NE(refused.error().message().find(b.error), std::string::npos)
        << b.name << ": " << refused.error().message();
  }
  EXPECT_EQ(verify::verify_directory(tmp.path())->entries, 2u);
}

// Readers take the lock too. Its change time tells readers the log moved on, so a reader must
// not touch it; a lock file someone widened is still put back to 0600.
TEST(AuditWriter, ALockTakenToReadLeavesAPrivateLockFileUntouched) {
  TempDir tmp;
  fs::path dir = tmp / "audit";
  AuditWriter w(dir);
  must_append(w);
  const fs::path lock = dir / kLockName;
  struct stat before;
  ASSERT_EQ(::stat(lock.c_str(), &before), 0);
  // Wait (bounded) for the file clock to tick past the lock's change time, so a change now
  // would show.
  bool ticked = false;
  for (int i = 0; i < 10000 && !ticked; ++i) {
    write_file(tmp / "probe", std::to_string(i));
    struct stat probe;
    ticked = ::stat((tmp / "probe").c_str(), &probe) == 0 &&
             (probe.st_ctim.tv_sec != before.st_ctim.tv_sec ||
              probe.st_ctim.tv_nsec != before.st_ctim.tv_nsec);
    if (!ticked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(ticked);
  {
    auto held = shared_lock(dir);
    ASSERT_TRUE(held && *held);
  }
  struct stat after;
  ASSERT_EQ(::stat(lock.c_str(), &after), 0);
  EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
  EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);

  ASSERT_EQ(::chmod(lock.c_str(), 0644), 0);
  ASSERT_TRUE(shared_lock(dir));
  EXPECT_EQ(mode_of(lock), 0600u);
}

TEST(AuditWriter, TailIsFoundPastLongLinesCarriageReturnsAndBlankLines) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  must_append(w);
  // Longer than several read blocks, so the tail is read across block boundaries.
  auto long_one = must_append(w, std::string(30000, 'x'));
  std::string log = read_file(tmp / kLogName);
  log.insert(log.size() - 1, "\r");
  write_file(tmp / kLogName, log + "\n\r\n\n");
  auto next = must_append(w);
  EXPECT_EQ(next.prev_hash, long_one.hash);
}

TEST(AuditWriter, RotationThresholdIsExact) {
  // The new line's length depends on the digits of its time's fraction, which is nine digits
  // nine times out of ten; a run with another length is repeated.
  for (bool fits : {true, false}) {
    bool checked = false;
    for (int attempt = 0; attempt < 20 && !checked; ++attempt) {
      TempDir tmp;
      AuditWriter probe(tmp.path());
      auto first = must_append(probe);
      std::string first_line = read_file(tmp / kLogName);
      std::uint64_t nine_digit_line = first_line.size() - first.ts.size() + 30;
      std::uint64_t max = 4096;
      std::uint64_t size = max - nine_digit_line + (fits ? 0 : 1);
      write_file(tmp / kLogName, first_line + std::string(size - first_line.size(), '\n'));
      auto next = must_append(AuditWriter(tmp.path(), max));
      if (next.ts.size() != 30) continue;
      checked = true;
      if (fits) {
        EXPECT_EQ(fs::file_size(tmp / kLogName), max);
        EXPECT_FALSE(fs::exists(tmp / "audit.000001.jsonl"));
      } else {
        EXPECT_EQ(fs::file_size(tmp / "audit.000001.jsonl"), size);
        EXPECT_EQ(read_file(tmp / kLogName), *entry::to_line(next) + "\n");
      }
    }
    EXPECT_TRUE(checked);
  }
}

TEST(AuditWriter, RotationContinuesTheChainAcrossFiles) {
  TempDir tmp;
  // A line longer than the limit still goes whole into an empty log.
  std::uint64_t line_size = entry::to_line(*entry::AuditEntry::now(
      shell_action("ls"), decision(), "policy", kZeroHash))->size() + 1;
  AuditWriter w(tmp.path(), 2 * line_size + 20);  // room for two lines per file
  auto big = must_append(w, std::string(3 * line_size, 'y'));
  EXPECT_EQ(count_lines(read_file(tmp / kLogName)), 1u);
  std::vector<entry::AuditEntry> written{big};
  for (int i = 0; i < 6; ++i) written.push_back(must_append(w));
  EXPECT_TRUE(fs::exists(tmp / "audit.000001.jsonl"));
  EXPECT_TRUE(fs::exists(tmp / "audit.000003.jsonl"));
  EXPECT_FALSE(fs::exists(tmp / "audit.000004.jsonl"));

  auto summary = verify::verify_directory(tmp.path());
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->entries, 7u);
  EXPECT_EQ(summary->files, 4u);
  EXPECT_EQ(summary->last_hash, written.back().hash);
  EXPECT_EQ(*reader::read_entries(tmp.path()), written);

  // A current log left empty (a writer stopped between creating and writing it): the previous
  // hash comes from the newest rotated file.
  fs::rename(tmp / kLogName, tmp / "audit.000004.jsonl");
  write_file(tmp / kLogName, "");
  auto after = must_append(w);
  EXPECT_EQ(after.prev_hash, written.back().hash);
}

TEST(AuditWriter, NextRotationIndexFollowsTheHighestPresent) {
  TempDir tmp;
  write_file(tmp / "audit.000009.jsonl", "");
  write_file(tmp / "audit.12.jsonl", "");
  write_file(tmp / kLogName, "x");
  ASSERT_TRUE(rotate(tmp.path(), tmp / kLogName));
  EXPECT_EQ(read_file(tmp / "audit.000013.jsonl"), "x");
  EXPECT_EQ(*ordered_log_files(tmp.path()),
            (std::vector<fs::path>{tmp / "audit.000009.jsonl", tmp / "audit.12.jsonl",
                                   tmp / "audit.000013.jsonl"}));
  EXPECT_EQ(*ordered_log_files(tmp / "missing"), std::vector<fs::path>{});
}

TEST(AuditWriter, RotationIndex) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> index;
  };
  const Case cases[] = {
      {"audit.000001.jsonl", 1},  {"audit.7.jsonl", 7},       {"audit.0000007.jsonl", 7},
      {"audit.+7.jsonl", 7},      {"audit.jsonl", {}},        {"audit..jsonl", {}},
      {"audit.+.jsonl", {}},      {"audit.-1.jsonl", {}},     {"audit.1a.jsonl", {}},
      {"audit.++1.jsonl", {}},    {"audit.1.json", {}},       {"xaudit.1.jsonl", {}},
      {"audit.18446744073709551615.jsonl", 18446744073709551615u},
      {"audit.18446744073709551616.jsonl", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(rotation_index(c.name), c.index) << c.name;
}

TEST(AuditWriter, RefusesToExtendAChainThatDisagreesWithItsHead) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  auto first = must_append(w);
  std::string log = read_file(tmp / kLogName);
  std::string head = read_file(tmp / kHeadName);
  struct Case {
    const char* name;
    std::function<void()> damage;
    WriterError::Kind kind;
    std::string message;
  };
  const std::string other(64, 'a');
  const Case cases[] = {
      {"head hash differs",
       [&] { write_file(tmp / kHeadName, R"({"entries":1,"hash":")" + other + R"("})"); },
       WriterError::Kind::HeadMismatch,
       "audit head hash " + other + " does not match the last log hash " + first.hash},
      {"head deleted", [&] { fs::remove(tmp / kHeadName); }, WriterError::Kind::MissingHead,
       "audit head is missing for a non-empty log"},
      {"log files deleted", [&] { fs::remove(tmp / kLogName); }, WriterError::Kind::HeadMismatch,
       "audit head hash " + first.hash + " does not match the last log hash " +
           std::string(kZeroHash)},
      {"torn last line", [&] { write_file(tmp / kLogName, log + log.substr(0, 40)); },
       WriterError::Kind::InvalidTail, "the last audit line is invalid JSON: "},
      {"last line not UTF-8", [&] { write_file(tmp / kLogName, log + "\xff\n"); },
       WriterError::Kind::InvalidTail,
       "the last audit line is invalid JSON: the line is not valid UTF-8"},
      {"head not a record", [&] { write_file(tmp / kHeadName, R"({"entries":1})"); },
       WriterError::Kind::InvalidHead, "the audit head is invalid JSON: missing field `hash`"},
  };
  for (const auto& c : cases) {
    write_file(tmp / kLogName, log);
    write_file(tmp / kHeadName, head);
    c.damage();
    std::string before = fs::exists(tmp / kLogName) ? read_file(tmp / kLogName) : "";
    auto r = w.append(shell_action("ls"), decision(), std::nullopt);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().message();
    EXPECT_TRUE(r.error().message().starts_with(c.message)) << c.name << ": " << r.error().message();
    EXPECT_EQ(fs::exists(tmp / kLogName) ? read_file(tmp / kLogName) : "", before) << c.name;
  }
}

TEST(AuditWriter, ThreadsOfOneProcessAppendInTurn) {
  TempDir tmp;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      AuditWriter w(tmp.path());
      for (int i = 0; i < 50; ++i) ASSERT_TRUE(w.append(shell_action("ls"), decision(), "policy"));
    });
  }
  for (auto& t : threads) t.join();
  auto summary = verify::verify_directory(tmp.path());
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->entries, 200u);
}

TEST(AuditWriter, EightProcessesAppendFiveHundredEachIntoOneChain) {
  TempDir tmp;
  std::vector<pid_t> children;
  for (int p = 0; p < 8; ++p) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      AuditWriter w(tmp.path());
      for (int i = 0; i < 500; ++i) {
        if (!w.append(shell_action("echo " + std::to_string(p)), decision(), "policy")) _exit(1);
      }
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  auto summary = verify::verify_directory(tmp.path());
  ASSERT_TRUE(summary) << summary.error().message();
  EXPECT_EQ(summary->entries, 4000u);
  EXPECT_EQ(reader::read_entries(tmp.path())->size(), 4000u);
}

// A writer killed at a random moment leaves a log that verifies or names the one clear state a
// kill can leave (the line is written, its head update is not), and every entry that an append
// reported as written is in the log.
TEST(AuditWriter, SigkillDuringAppendsLosesNoReportedEntry) {
  TempDir tmp(/*on_disk=*/true);  // real syncs widen the window between line and head
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> delay_us(0, 6000);
  int clean = 0;
  int interrupted = 0;
  for (int round = 0; round < 50; ++round) {
    fs::path dir = tmp / ("r" + std::to_string(round));
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      AuditWriter w(dir, 4000);  // rotates every few lines, so kills land in rotations too
      for (;;) {
        auto e = w.append(shell_action("touch f"), decision(), "policy");
        if (!e) _exit(1);
        std::string reported = e->hash + "\n";
        if (::write(fds[1], reported.data(), reported.size()) != ssize_t(reported.size())) _exit(1);
      }
    }
    ::close(fds[1]);
    ::usleep(static_cast<useconds_t>(1000 + delay_us(rng)));
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped by itself in round " << round;
    std::string reported;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) reported.append(buf, n);
    ::close(fds[0]);

    std::string all;
    auto files = ordered_log_files(dir);
    ASSERT_TRUE(files);
    for (const auto& file : *files) all += read_file(file);
    std::istringstream hashes(reported);
    for (std::string hash; std::getline(hashes, hash);) {
      EXPECT_NE(all.find("\"hash\":\"" + hash + "\""), std::string::npos) << "round " << round;
    }

    auto summary = verify::verify_directory(dir);
    auto next = AuditWriter(dir).append(shell_action("ls"), decision(), "policy");
    if (summary) {
      ++clean;
      EXPECT_TRUE(next) << next.error().message();
    } else {
      ++interrupted;
      // The line of the last append is there, its head update is not.
      const auto& error = summary.error();
      ASSERT_FALSE(next);
      if (error.kind == verify::VerifyError::Kind::MissingHead) {
        EXPECT_EQ(error.line, 1u);
        EXPECT_EQ(next.error().kind, WriterError::Kind::MissingHead);
      } else {
        ASSERT_EQ(error.kind, verify::VerifyError::Kind::EntryDeleted) << error.message();
        EXPECT_EQ(std::stoull(error.actual), std::stoull(error.expected) + 1);
        EXPECT_EQ(next.error().kind, WriterError::Kind::HeadMismatch);
      }
    }
  }
  EXPECT_EQ(clean + interrupted, 50);
}

}  // namespace

struct AuditWriterProbe {
  static auto write_line(const AuditWriter& w) {
    return w.write_line([](std::string_view prev) {
      return entry::AuditEntry::now(shell_action("touch g"), decision(), "policy", prev);
    });
  }
};

namespace {

// Leaves the folder as a writer killed at one point of its append would: `step` runs in a
// child after it wrote its line, and the child is then killed.
void kill_after(const fs::path& dir, const std::function<bool(const AuditHead&)>& step) {
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    auto written = AuditWriterProbe::write_line(AuditWriter(dir));
    if (!written || !step(AuditHead{written->second, written->first.hash})) _exit(1);
    ::raise(SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
}

bool sync_log(const fs::path& dir) {
  auto log = file_io::open_file(dir / kLogName, O_RDONLY);
  return log && file_io::sync_data(log->get());
}

// Leaves the folder as a writer killed after its line reached the disk but before it moved
// the head: the line and the lock file's record are there, the head is not.
void kill_after_line_sync(const fs::path& dir) {
  kill_after(dir, [&](const AuditHead&) { return sync_log(dir); });
}

TEST(AuditWriter, AWriterKilledBeforeItsHeadUpdateLeavesAWholeChainThatTheNextAppendCarriesOn) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  for (int i = 0; i < 3; ++i) must_append(w);
  kill_after_line_sync(tmp.path());
  EXPECT_EQ(read_head(tmp.path())->value().entries, 3u);  // the head lags the log by one line

  auto whole = verify::verify_directory(tmp.path());
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->entries, 4u);

  auto next = must_append(w);
  EXPECT_EQ(*read_head(tmp.path()), (AuditHead{5, next.hash}));
  auto after = verify::verify_directory(tmp.path());
  ASSERT_TRUE(after) << after.error().message();
  EXPECT_EQ(after->entries, 5u);
  // Finishing a dead writer's step is no repair: nothing is noted.
  EXPECT_FALSE(fs::exists(tmp / kCorrectionsName));
}

// What a power cut can leave: the log's lines are durable, the head's last replacements and the
// lock file's record are not. The verifier reports the lag; the next append corrects the head
// from the log's own chain and notes the correction.
TEST(AuditWriter, AHeadLeftBehindByAPowerCutIsCorrectedAndTheCorrectionNoted) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  must_append(w);
  const std::string old_head = read_file(tmp / kHeadName);
  auto second = must_append(w);
  auto third = must_append(w);
  write_file(tmp / kHeadName, old_head);
  write_file(tmp / kLockName, "");

  auto lagging = verify::verify_directory(tmp.path());
  ASSERT_FALSE(lagging);
  EXPECT_EQ(lagging.error().kind, verify::VerifyError::Kind::EntryDeleted);

  auto next = must_append(w);
  EXPECT_EQ(next.prev_hash, third.hash);
  EXPECT_EQ(*read_head(tmp.path()), (AuditHead{4, next.hash}));
  auto whole = verify::verify_directory(tmp.path());
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->entries, 4u);
  std::string notes = read_file(tmp / kCorrectionsName);
  EXPECT_EQ(count_lines(notes), 1u);
  EXPECT_NE(notes.find(R"("head":)" + old_head), std::string::npos) << notes;
  EXPECT_NE(notes.find(R"("corrected":{"entries":3,"hash":")" + third.hash), std::string::npos)
      << notes;

  // A lag over lines that do not chain is no lag to correct: the append is refused as before.
  const std::string second_head = R"({"entries":2,"hash":")" + second.hash + R"("})";
  std::string log = read_file(tmp / kLogName);
  log.replace(log.rfind("\"ls\""), 4, "\"lz\"");
  write_file(tmp / kLogName, log);
  write_file(tmp / kHeadName, second_head);
  write_file(tmp / kLockName, "");
  auto refused = w.append(shell_action("ls"), decision(), "policy");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, WriterError::Kind::HeadMismatch);
  EXPECT_EQ(read_file(tmp / kHeadName), second_head);
  EXPECT_EQ(count_lines(read_file(tmp / kCorrectionsName)), 1u);
}

// Stray bytes in the lock file (debris of a crash) would make every later read take the
// record for damaged, and the head would never move again.
TEST(AuditWriter, DebrisInTheLockFileIsCutAwayAndAppendsGoOn) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  for (int i = 0; i < 3; ++i) must_append(w);
  write_file(tmp / kLockName, std::string(4096, '\0'));

  entry::AuditEntry last;
  for (int i = 0; i < 10; ++i) last = must_append(w);
  EXPECT_EQ(*read_head(tmp.path()), (AuditHead{13, last.hash}));
  EXPECT_LT(fs::file_size(tmp / kLockName), 4096u);
  auto whole = verify::verify_directory(tmp.path());
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->entries, 13u);
}

// What a folder holds, name by name: bytes and mode.
std::map<std::string, std::pair<std::string, unsigned>> snapshot(const fs::path& folder) {
  std::map<std::string, std::pair<std::string, unsigned>> out;
  for (const auto& e : fs::directory_iterator(folder)) {
    out[e.path().filename()] = {read_file(e.path()), mode_of(e.path())};
  }
  return out;
}

// A link at the folder, the lock or the log is refused by name and the append fails (the verdict
// then fails closed); a link at the head is replaced whole. Either way the file the link points
// at keeps its bytes and mode.
TEST(AuditWriter, LinksAtTheFolderOrItsFilesAreRefusedAndNothingIsWrittenThroughThem) {
  struct Case {
    const char* name;
    std::string link;  // inside the audit folder; "" for the folder itself
    bool refused;
  } cases[] = {{"lock", kLockName, true},
               {"log", kLogName, true},
               {"head", kHeadName, false},
               {"folder", "", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    const fs::path victim = tmp / "victim";
    fs::create_directory(victim);
    write_file(victim / "a.txt", "the person's own first bytes\n");
    ::chmod((victim / "a.txt").c_str(), 0644);
    const fs::path dir = tmp / "audit";
    AuditWriter w(dir);
    if (c.link.empty()) {
      fs::create_directory_symlink(victim, dir);
    } else {
      must_append(w);
      must_append(w);
      // A linked head is read through the link: here it names the head the chain ends at.
      if (!c.refused) write_file(victim / "a.txt", read_file(dir / kHeadName));
      fs::remove(dir / c.link);
      fs::create_symlink(victim / "a.txt", dir / c.link);
    }
    const auto before = snapshot(victim);
    auto appended = w.append(shell_action("ls"), decision(), "policy");
    if (c.refused) {
      ASSERT_FALSE(appended);
      EXPECT_NE(appended.error().message().find("is a symbolic link"), std::string::npos)
          << appended.error().message();
    } else {
      ASSERT_TRUE(appended) << appended.error().message();
      EXPECT_FALSE(fs::is_symlink(dir / c.link));
    }
    EXPECT_EQ(snapshot(victim), before);
  }
}

ino_t inode_of(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

// The head is rewritten in place while its length stays, and replaced whole when the count
// gains a digit; either way the file holds exactly the head's text, nothing of the old one.
TEST(AuditWriter, TheHeadIsRewrittenInPlaceAndReplacedWholeWhenItsLengthChanges) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  must_append(w);
  const ino_t short_head = inode_of(tmp / kHeadName);
  std::string last_hash;
  for (std::uint64_t count = 2; count <= 11; ++count) {
    last_hash = must_append(w).hash;
    EXPECT_EQ(read_file(tmp / kHeadName), head_text(AuditHead{count, last_hash})) << count;
    if (count < 10) {
      EXPECT_EQ(inode_of(tmp / kHeadName), short_head) << count;
    }
  }
  EXPECT_NE(inode_of(tmp / kHeadName), short_head);
  // A longer head of the same chain (written by hand, say) leaves no tail behind.
  write_file(tmp / kHeadName, head_text(AuditHead{11, last_hash}) + " \n\n");
  last_hash = must_append(w).hash;
  EXPECT_EQ(read_file(tmp / kHeadName), head_text(AuditHead{12, last_hash}));
  // A head that is a link is replaced by a file of its own; what the link named is not touched.
  const std::string linked = read_file(tmp / kHeadName);
  write_file(tmp / "elsewhere", linked);
  fs::remove(tmp / kHeadName);
  fs::create_symlink(tmp / "elsewhere", tmp / kHeadName);
  last_hash = must_append(w).hash;
  EXPECT_FALSE(fs::is_symlink(tmp / kHeadName));
  EXPECT_EQ(read_file(tmp / kHeadName), head_text(AuditHead{13, last_hash}));
  EXPECT_EQ(read_file(tmp / "elsewhere"), linked);
  auto whole = verify::verify_directory(tmp.path());
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->entries, 13u);
  EXPECT_FALSE(fs::exists(tmp / kCorrectionsName));
}

// Wherever a writer dies after its line reached the file, the chain verifies with that line,
// and the next append extends it and leaves a head that names the whole chain; finishing a dead
// writer's step is no repair, so nothing is noted as corrected.
TEST(AuditWriter, AWriterKilledAtAnyStepAfterItsLineLeavesAChainTheNextAppendCarriesOn) {
  struct Case {
    const char* name;
    std::function<bool(const fs::path&, const AuditHead&)> step;
  };
  const Case cases[] = {
      {"before the line's sync", [](const fs::path&, const AuditHead&) { return true; }},
      {"after the head moved, before the lock record settled",
       [&](const fs::path& dir, const AuditHead& head) {
         return sync_log(dir) && write_head(dir, head);
       }},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    AuditWriter w(tmp.path());
    for (int i = 0; i < 3; ++i) must_append(w);
    kill_after(tmp.path(), [&](const AuditHead& head) { return c.step(tmp.path(), head); });

    auto seen = verify::verify_directory(tmp.path());
    ASSERT_TRUE(seen) << c.name << ": " << seen.error().message();
    EXPECT_EQ(seen->entries, 4u) << c.name;
    auto next = must_append(w);
    EXPECT_EQ(*read_head(tmp.path()), (AuditHead{5, next.hash})) << c.name;
    auto whole = verify::verify_directory(tmp.path());
    ASSERT_TRUE(whole) << c.name << ": " << whole.error().message();
    EXPECT_EQ(whole->entries, 5u) << c.name;
    EXPECT_FALSE(fs::exists(tmp / kCorrectionsName)) << c.name;
  }
}

// A head damaged where it lies (cut short, zeroed as a lost block reads, bytes garbled) is never
// taken for a head: the append is refused and writes nothing, the damaged head stays as found
// for a person to look at, and the verifier reports it.
TEST(AuditWriter, ADamagedHeadIsRefusedAndLeftAsFound) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  for (int i = 0; i < 3; ++i) must_append(w);
  const std::string log = read_file(tmp / kLogName);
  const std::string head = read_file(tmp / kHeadName);
  std::string garbled_hash = head;
  garbled_hash[garbled_hash.size() - 3] = garbled_hash[garbled_hash.size() - 3] == '0' ? '1' : '0';
  std::string garbled_syntax = head;
  garbled_syntax[garbled_syntax.find(':')] = ';';
  struct Case {
    const char* name;
    std::string damaged;
    WriterError::Kind writer;
    verify::VerifyError::Kind verifier;
  };
  const Case cases[] = {
      {"cut short", head.substr(0, head.size() / 2), WriterError::Kind::InvalidHead,
       verify::VerifyError::Kind::Head},
      {"zeroed", std::string(head.size(), '\0'), WriterError::Kind::InvalidHead,
       verify::VerifyError::Kind::Head},
      {"syntax garbled", garbled_syntax, WriterError::Kind::InvalidHead,
       verify::VerifyError::Kind::Head},
      {"hash garbled", garbled_hash, WriterError::Kind::HeadMismatch,
       verify::VerifyError::Kind::HeadMismatch},
  };
  for (const auto& c : cases) {
    write_file(tmp / kHeadName, c.damaged);
    write_file(tmp / kLockName, "");
    auto refused = w.append(shell_action("ls"), decision(), "policy");
    ASSERT_FALSE(refused) << c.name;
    EXPECT_EQ(refused.error().kind, c.writer) << c.name << ": " << refused.error().message();
    EXPECT_EQ(read_file(tmp / kHeadName), c.damaged) << c.name;
    EXPECT_EQ(read_file(tmp / kLogName), log) << c.name;
    auto checked = verify::verify_directory(tmp.path());
    ASSERT_FALSE(checked) << c.name;
    EXPECT_EQ(checked.error().kind, c.verifier) << c.name << ": " << checked.error().message();
  }
  EXPECT_FALSE(fs::exists(tmp / kCorrectionsName));
}

// Lines written but not yet synced are in flight: readers take them with the lock file's record,
// and when no writer is left the record is settled, so a head edited afterwards is judged as
// strictly as ever.
TEST(AuditWriter, TheLockRecordNamesOnlyLinesInFlight) {
  TempDir tmp;
  AuditWriter w(tmp.path());
  auto first = must_append(w);
  file_io::Fd lock = std::move(*file_io::open_file(tmp / kLockName, O_RDONLY));
  EXPECT_EQ(read_lock_record(lock.get()), (LockRecord{AuditHead{}, 1}));

  auto in_flight = AuditWriterProbe::write_line(w);
  ASSERT_TRUE(in_flight) << in_flight.error().message();
  EXPECT_EQ(read_lock_record(lock.get()), (LockRecord{AuditHead{2, in_flight->first.hash}, 1}));
  EXPECT_EQ(read_head(tmp.path())->value().hash, first.hash);
  auto seen = verify::verify_directory(tmp.path());
  ASSERT_TRUE(seen) << seen.error().message();
  EXPECT_EQ(seen->last_hash, in_flight->first.hash);

  auto third = must_append(w);
  EXPECT_EQ(read_lock_record(lock.get()), (LockRecord{AuditHead{}, 3}));
  EXPECT_EQ(*read_head(tmp.path()), (AuditHead{3, third.hash}));

  // Damaged records read as nothing in flight and nothing known durable.
  for (std::string text : {std::string(""), std::string("written 1"),
                           "written 00000000000000000002 " + std::string(64, 'g') +
                               "\ndurable 00000000000000000001\n"}) {
    write_file(tmp / kLockName, text);
    EXPECT_EQ(read_lock_record(lock.get()), LockRecord{}) << text;
  }
}

}  // namespace
}  // namespace kestrove_audit::writer
