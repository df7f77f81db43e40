#include "log/log.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "kestrove_audit/writer.hpp"
#include "log/testing.hpp"

namespace kestrove::log {
namespace {

namespace fs = std::filesystem;
using kestrove_audit::writer::AuditWriter;
using kestrove_core::model::context::AgentKind;
using kestrove_core::model::decision::Outcome;

using testing::TempDir;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

kestrove_core::model::action::Action action(AgentKind agent, std::string raw,
                                            std::string session = "s") {
  kestrove_core::model::action::Action a;
  a.context.agent = agent;
  a.context.session_id = std::move(session);
  a.context.cwd = "/w";
  a.kind = kestrove_core::model::action::Shell{{}, std::move(raw), "/w", {}};
  return a;
}

void append(const fs::path& dir, AgentKind agent, Outcome outcome, std::string raw,
            std::string session = "s") {
  kestrove_core::model::decision::Decision d;
  d.outcome = outcome;
  auto e = AuditWriter(dir).append(action(agent, std::move(raw), std::move(session)), d, "policy");
  ASSERT_TRUE(e) << e.error().message();
}

struct Ran {
  int status;
  std::string out;
  std::string err;
};

template <typename Command>
Ran run(Command&& command) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  int status = command(out, err);
  auto slurp = [](std::FILE* f) {
    std::string text;
    std::rewind(f);
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
  };
  return Ran{status, slurp(out), slurp(err)};
}

Ran tail(const fs::path& dir, TailOptions options) {
  return run([&](std::FILE* out, std::FILE* err) { return tail_in(dir, options, out, err); });
}

TEST(LogCommands, FreshSystemWithoutFolder) {
  TempDir tmp;
  fs::path dir = tmp.path() / "none";
  auto v = run([&](std::FILE* out, std::FILE* err) { return verify_in(dir, out, err); });
  EXPECT_EQ(v.status, 0);
  EXPECT_EQ(v.out, "OK: 0 entries across 0 file(s); last hash " + std::string(64, '0') + "\n");
  auto t = tail(dir, {});
  EXPECT_EQ(t.status, 0);
  EXPECT_EQ(t.out, "");
  auto now =
      std::chrono::time_point_cast<std::chrono::nanoseconds>(kestrove_core::time::Clock::now());
  auto x = run([&](std::FILE* out, std::FILE* err) { return export_in(dir, "1h", now, out, err); });
  EXPECT_EQ(x.status, 0);
  EXPECT_EQ(x.out, "");
  EXPECT_FALSE(fs::exists(dir));
}

TEST(LogCommands, TailFiltersAndPrintsTheStoredLinesByteForByte) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  const Outcome outcomes[] = {Outcome::Deny, Outcome::Allow, Outcome::Deny, Outcome::Deny,
                              Outcome::Ask,  Outcome::Deny,  Outcome::Allow};
  for (std::size_t i = 0; i < std::size(outcomes); ++i) {
    append(dir, i % 2 == 0 ? AgentKind::Claude : AgentKind::Cursor, outcomes[i],
           "cmd " + std::to_string(i) + " caf\xc3\xa9 \x01 4e-1");
  }
  // The person's own check, written in Claude's format in a session of its own.
  append(dir, AgentKind::Claude, Outcome::Deny, "cat ~/.ssh/id_rsa", "check");
  auto stored = lines_of(read_file(dir / "audit.jsonl"));
  ASSERT_EQ(stored.size(), 8u);
  auto joined = [&](std::initializer_list<int> indexes) {
    std::string out;
    for (int i : indexes) out += stored[static_cast<std::size_t>(i)] + "\n";
    return out;
  };

  struct Case {
    const char* name;
    TailOptions options;
    std::string out;
  };
  auto options = [](std::uint64_t n, std::optional<Outcome> d, std::optional<AgentKind> a) {
    TailOptions o;
    o.n = n;
    o.decision = d;
    o.agent = a;
    o.json = true;
    return o;
  };
  const Case cases[] = {
      {"default", options(20, {}, {}), joined({0, 1, 2, 3, 4, 5, 6, 7})},
      {"-n 3 --decision deny", options(3, Outcome::Deny, {}), joined({3, 5, 7})},
      {"--agent claude leaves the person's check out", options(20, {}, AgentKind::Claude),
       joined({0, 2, 4, 6})},
      {"-n 0", options(0, {}, {}), ""},
      {"--agent cursor", options(20, {}, AgentKind::Cursor), joined({1, 3, 5})},
      {"both filters", options(20, Outcome::Deny, AgentKind::Claude), joined({0, 2})},
      {"no match", options(20, Outcome::Ask, AgentKind::Codex), ""},
  };
  for (const auto& c : cases) {
    auto r = tail(dir, c.options);
    EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
    EXPECT_EQ(r.out, c.out) << c.name;
  }

  auto x = run([&](std::FILE* out, std::FILE* err) {
    return export_in(dir, "1h", kestrove_core::time::TimePoint(std::chrono::hours(24 * 365 * 60)),
                     out, err);
  });
  EXPECT_EQ(x.out, "");  // an hour before a time decades ahead
  auto all = run([&](std::FILE* out, std::FILE* err) {
    return export_in(dir, "2000-01-01T00:00:00Z", {}, out, err);
  });
  EXPECT_EQ(all.status, 0);
  EXPECT_EQ(all.out, read_file(dir / "audit.jsonl"));
}

// What follows the time: the readable form of an entry.
std::vector<std::string> after_time(const std::string& text) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(text)) {
    EXPECT_EQ(line.substr(10, 1) + line.substr(19, 6), "  UTC  ") << line;
    out.push_back(line.size() > 25 ? line.substr(25) : line);
  }
  return out;
}

TEST(LogCommands, TailPrintsOneReadableLinePerEntry) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  append(dir, AgentKind::Claude, Outcome::Allow, "ls -la");
  append(dir, AgentKind::Cursor, Outcome::Deny, "cat ~/.ssh/id_rsa\n" + std::string(200, 'x'));
  append(dir, AgentKind::Claude, Outcome::Ask, "git push", "repair");
  auto r = tail(dir, {});
  EXPECT_EQ(r.status, 0) << r.err;
  // The person's own repair is theirs; hidden characters are marks and a long command keeps its
  // start and end.
  EXPECT_EQ(after_time(r.out),
            (std::vector<std::string>{
                "Claude Code  ALLOW  -  ls -la",
                "Cursor       DENY   -  cat ~/.ssh/id_rsa\u27e8LF\u27e9" + std::string(36, 'x') +
                    " \u2026 138 more characters \u2026 " + std::string(26, 'x'),
                "you          ASK    -  git push"}))
      << r.out;
  const std::string stamp = lines_of(read_file(dir / "audit.jsonl"))[0].substr(7, 19);
  EXPECT_EQ(r.out.substr(0, 19), stamp.substr(0, 10) + " " + stamp.substr(11, 8));
}

// A log damaged in the middle or at its end: the entries before the damage, then where it
// starts and the way out, and a failure.
TEST(LogCommands, TailOfADamagedLogShowsTheEntriesBeforeTheDamage) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    std::vector<std::string> shown;
    std::string where;
  } cases[] = {
      {"a line that is no JSON in the middle",
       [](std::string& log) { log.replace(log.find("{\"ts\"", 1), 1, "#"); },
       {"Codex        ALLOW  -  x0"}, ": line 2: invalid audit JSON: "},
      {"a changed entry in the middle",
       [](std::string& log) { log.replace(log.find("x1"), 2, "y1"); },
       {"Codex        ALLOW  -  x0"}, ": line 2: hash mismatch"},
      {"the last entry cut off", [](std::string& log) { log.resize(log.size() - 40); },
       {"Codex        ALLOW  -  x0", "Codex        ALLOW  -  x1"},
       ": line 3: invalid audit JSON: "},
      {"the last entry gone",
       [](std::string& log) { log.resize(log.rfind('\n', log.size() - 2) + 1); },
       {"Codex        ALLOW  -  x0", "Codex        ALLOW  -  x1"},
       ": line 3: audit entry was deleted (head records 3 entries, found 2)"},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    const fs::path dir = tmp.path();
    for (int i = 0; i < 3; ++i) {
      append(dir, AgentKind::Codex, Outcome::Allow, "x" + std::to_string(i));
    }
    std::string log = read_file(dir / "audit.jsonl");
    c.damage(log);
    std::ofstream(dir / "audit.jsonl", std::ios::binary | std::ios::trunc) << log;
    auto r = tail(dir, {});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(after_time(r.out), c.shown) << c.name;
    const std::string start =
        "error: the audit log is damaged from here on, " + (dir / "audit.jsonl").string() + c.where;
    EXPECT_TRUE(r.err.starts_with(start)) << c.name << ": " << r.err;
    EXPECT_TRUE(r.err.ends_with("; the entries above are those before the damage (`kestrove log "
                                "repair` keeps the damaged log aside and starts a new chain)\n"))
        << c.name << ": " << r.err;
  }
}

TEST(LogCommands, ExportAndVerifyOfATamperedLogPrintNothingButTheError) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  for (int i = 0; i < 3; ++i)
    append(dir, AgentKind::Codex, Outcome::Allow, "x" + std::to_string(i));
  std::string log = read_file(dir / "audit.jsonl");
  log.replace(log.find("x1"), 2, "y1");
  std::ofstream(dir / "audit.jsonl", std::ios::binary | std::ios::trunc) << log;
  const std::string error = "error: " + (dir / "audit.jsonl").string() + ": line 2: hash mismatch";

  std::vector<Ran> runs = {
      run([&](std::FILE* out, std::FILE* err) { return export_in(dir, "1h", {}, out, err); }),
      run([&](std::FILE* out, std::FILE* err) { return verify_in(dir, out, err); }),
  };
  for (const auto& r : runs) {
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with(error)) << r.err;
    EXPECT_TRUE(r.err.ends_with(")\n")) << r.err;
  }
  // Verify names the way out.
  EXPECT_TRUE(runs[1].err.ends_with(" (`kestrove log repair` keeps the damaged log aside and "
                                    "starts a new chain)\n"))
      << runs[2].err;

  fs::path fresh = tmp.path() / "fresh";
  auto bad_since =
      run([&](std::FILE* out, std::FILE* err) { return export_in(fresh, "5x", {}, out, err); });
  EXPECT_EQ(bad_since.status, 1);
  EXPECT_EQ(
      bad_since.err,
      "error: invalid --since value \"5x\"; use RFC3339 or a duration such as 30m, 24h, or 7d\n");
}

// Reads what the follower printed until `count` lines have come, or a few seconds passed.
std::vector<std::string> read_lines(int fd, std::size_t count, std::string& buffer) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (static_cast<std::size_t>(std::count(buffer.begin(), buffer.end(), '\n')) < count &&
         std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    buffer.append(buf, static_cast<std::size_t>(n));
  }
  auto lines = lines_of(buffer);
  buffer.clear();
  return lines;
}

TEST(LogCommands, FollowPrintsWhatASecondWriterAppends) {
  TempDir tmp;
  const fs::path dir = tmp.path();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::FILE* out = ::fdopen(fds[1], "w");
  std::FILE* err = std::tmpfile();
  std::atomic<bool> running = true;
  TailOptions options;
  options.follow = true;
  options.json = true;
  options.agent = AgentKind::Claude;
  options.poll_ms = 20;
  options.keep_following = [&] { return running.load(); };
  int status = -1;
  std::thread follower([&] { status = tail_in(dir, options, out, err); });

  std::string buffer;
  append(dir, AgentKind::Claude, Outcome::Allow, "one");
  append(dir, AgentKind::Cursor, Outcome::Allow, "filtered");
  auto first = read_lines(fds[0], 1, buffer);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_NE(first[0].find("\"raw\":\"one\""), std::string::npos);
  // The filtered entry moved the position on: only the next one comes.
  append(dir, AgentKind::Claude, Outcome::Deny, "two");
  auto second = read_lines(fds[0], 1, buffer);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(second[0].find("\"raw\":\"two\""), std::string::npos);
  auto stored = lines_of(read_file(dir / "audit.jsonl"));
  EXPECT_EQ(second[0], stored.back());

  // Clearing the log removes the remembered entry: the follower stops with an error.
  for (const char* name : {"audit.jsonl", "audit.head"}) fs::remove(dir / name);
  follower.join();
  running = false;
  EXPECT_EQ(status, 1);
  std::rewind(err);
  char text[256] = {};
  std::fread(text, 1, sizeof text - 1, err);
  EXPECT_EQ(std::string(text), "error: audit chain changed while following\n");
  std::fclose(out);
  std::fclose(err);
  ::close(fds[0]);
}

}  // namespace
}  // namespace kestrove::log
