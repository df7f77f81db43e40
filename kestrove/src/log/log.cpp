/*
 * Runs the log commands over an audit folder: each verifies the hash chain first, then prints,
 * exports, reports or repairs. The public commands without a folder argument go through
 * `with_folder`, which finds the folder from the environment, and hand over to the `_in` form with
 * the standard streams. Helpers that write return an error text, and the commands turn it into
 * exit status 1 through `fail`. Output counts as delivered only once `flush` succeeds, so the
 * commands flush before they answer 0.
 */
#include "log/log.hpp"

#include <fmt/format.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <system_error>
#include <thread>

#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/reader.hpp"
#include "kestrove_audit/repair.hpp"
#include "kestrove_audit/verify.hpp"
#include "kestrove_audit/writer.hpp"
#include "kestrove_core/model/session.hpp"
#include "kestrove_core/shell/parse.hpp"
#include "kestrove_core/text/visible.hpp"
#include "plain/plain.hpp"
#include "timeline/timeline.hpp"

namespace kestrove::log {

namespace fs = std::filesystem;
using kestrove_audit::entry::AuditEntry;

namespace {

// Answers 1 so that a command can end with `return fail(...)`. The message may carry file names or
// text from the log, so it is made visible before it reaches a terminal.
int fail(std::FILE* err, std::string_view message) {
  fmt::print(err, "error: {}\n", kestrove_core::text::visible(message));
  std::fflush(err);
  return 1;
}

// `line` must bring its own line feed, as `readable_line` does; none is added here.
tl::expected<void, std::string> write_line(std::FILE* out, const std::string& line) {
  if (std::fwrite(line.data(), 1, line.size(), out) != line.size()) {
    return tl::unexpected(std::system_category().message(errno));
  }
  return {};
}

// Nothing is written when the entry cannot be turned into a line, so a failure there leaves no
// partial output.
tl::expected<void, std::string> write_entry(std::FILE* out, const AuditEntry& entry) {
  auto line = kestrove_audit::entry::to_line(entry);
  if (!line) return tl::unexpected(line.error().message());
  *line += '\n';
  if (std::fwrite(line->data(), 1, line->size(), out) != line->size()) {
    return tl::unexpected(std::system_category().message(errno));
  }
  return {};
}

// `fwrite` may only fill the stream's buffer, so a full disk or a closed pipe can show up first
// here.
tl::expected<void, std::string> flush(std::FILE* out) {
  if (std::fflush(out) != 0) return tl::unexpected(std::system_category().message(errno));
  return {};
}

// Verifies the chain and reads it in the same pass (the verifier words a read failure as the
// reader does).
tl::expected<std::vector<AuditEntry>, std::string> verified_entries(const fs::path& folder) {
  auto entries = kestrove_audit::verify::verified_entries(folder);
  if (!entries) return tl::unexpected(entries.error().message());
  return std::move(*entries);
}

using kestrove_audit::verify::VerifyError;

// A folder or disk failure is not damage a repair would mend.
bool is_damage(const VerifyError& error) {
  return error.kind != VerifyError::Kind::Path && error.kind != VerifyError::Kind::Io;
}

std::string with_repair_hint(const std::string& message) {
  return message + " (`kestrove log repair` keeps the damaged log aside and starts a new chain)";
}

// "2025-11-02T14:05:09.123Z" as "2025-11-02 14:05:09"; another text as it is, made visible.
std::string readable_time(std::string_view ts) {
  // The 19 characters are a date of 10, the "T" and a time of 8; the length check keeps both
  // `substr` calls in range. The fraction and what follows it are dropped.
  if (ts.size() >= 19 && ts[10] == 'T') {
    return fmt::format("{} {}", ts.substr(0, 10), ts.substr(11, 8));
  }
  return kestrove_core::text::visible(ts);
}

// One entry as a person reads it: time (UTC), app, decision, rule and a short command.
std::string readable_line(const AuditEntry& e) {
  namespace model = kestrove_core::model;
  // The person's own checks and repairs are written in an agent's format: they are theirs.
  const std::string app = model::session::is_internal(e.session)
                              ? std::string("you")
                              : plain::app_name(model::context::name(e.agent));
  std::string decision(model::decision::name(e.decision));
  // `toupper` is undefined for negative values, hence the step through `unsigned char`.
  for (char& c : decision) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Padding keeps the columns aligned: "Codex" fills 12 places and "DENY" 5, giving "Codex
  // DENY   -  read /f2" for an entry without a rule.
  return fmt::format("{} UTC  {:<12} {:<5}  {}  {}\n", readable_time(e.ts),
                     kestrove_core::text::visible(app), decision,
                     kestrove_core::text::visible(e.rule_id.value_or("-")),
                     kestrove_core::text::visible(dashboard::action_summary(e.action), 80));
}

// An unset option lets entries through and set ones must both match. A decision filter alone still
// keeps the person's own entries.
bool passes(const AuditEntry& e, const TailOptions& options) {
  // The person's own checks and tries are written in an agent's format, in a session of their
  // own: they are not that agent's doing, so an agent's filter leaves them out.
  return (!options.decision || e.decision == *options.decision) &&
         (!options.agent ||
          (e.agent == *options.agent && !kestrove_core::model::session::is_internal(e.session)));
}

// Without a folder the command is not called at all; otherwise its exit status is passed on
// unchanged.
template <typename Command>
int with_folder(Command&& command) {
  auto folder = kestrove_audit::paths::PlatformPaths::from_env().directory();
  if (!folder) return fail(stderr, folder.error().message());
  return command(*folder);
}

}  // namespace

// Does not flush, so success means only that standard output took the line.
tl::expected<void, std::string> print_entry(const AuditEntry& entry) {
  return write_entry(stdout, entry);
}

namespace {

tl::expected<void, std::string> show(std::FILE* out, const AuditEntry& entry, bool json) {
  if (json) return write_entry(out, entry);
  return write_line(out, readable_line(entry));
}

}  // namespace

// Works in two stages: it prints the newest matching entries from one read, then, when following,
// reads the folder again on each pass and prints what comes after the last entry seen. A failure
// to read the folder ends it before anything is printed.
int tail_in(const fs::path& folder, const TailOptions& options, std::FILE* out, std::FILE* err) {
  auto read = kestrove_audit::verify::entries_up_to_break(folder);
  if (read.broken && !is_damage(*read.broken)) return fail(err, read.broken->message());
  // On damage the entries before it are still the record: they are shown, and then where the
  // damage starts.
  std::vector<const AuditEntry*> kept;
  // The filter runs before the count, so `n` means matching entries. `kept` points into
  // `read.entries`, which must stay in place until the printing below is done.
  for (const auto& e : read.entries) {
    if (passes(e, options)) kept.push_back(&e);
  }
  // With 5 kept and `n` 2 this starts at index 3 and shows the last two. The comparison comes
  // first because the subtraction is unsigned: 1 kept and `n` 20 would wrap around instead of
  // giving 0.
  std::size_t first = kept.size() > options.n ? kept.size() - options.n : 0;
  for (std::size_t i = first; i < kept.size(); ++i) {
    if (auto printed = show(out, *kept[i], options.json); !printed) {
      return fail(err, printed.error());
    }
  }
  // Flushed before the damage is reported, so that "the entries above" are already out when the
  // error appears.
  if (auto flushed = flush(out); !flushed) return fail(err, flushed.error());
  if (read.broken) {
    return fail(err, with_repair_hint(fmt::format(
                         "the audit log is damaged from here on, {}; the entries above are "
                         "those before the damage",
                         read.broken->message())));
  }
  auto entries = tl::expected<std::vector<AuditEntry>, std::string>(std::move(read.entries));
  if (!options.follow) return 0;

  std::optional<std::string> last;
  // The newest entry is remembered whether or not it passed the filter. Taking the last printed
  // one instead would make the next pass go over filtered entries again.
  if (!entries->empty()) last = entries->back().hash;
  while (options.keep_following()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(options.poll_ms));
    // Each pass verifies and reads the whole chain anew, so its cost grows with the log, and
    // damage that appears while following ends the command with status 1.
    entries = verified_entries(folder);
    if (!entries) return fail(err, entries.error());
    auto next = entries->begin();
    if (last) {
      // The place is found by hash and not by position: with hashes a, b, c and `last` b, `next`
      // ends up at c. If `last` is unset the log was empty before, and everything in it is new.
      next = std::find_if(entries->begin(), entries->end(),
                          [&](const AuditEntry& e) { return e.hash == *last; });
      // The last entry seen is gone, as after a repair that started a new chain. There is no sure
      // place to go on from, so following stops.
      if (next == entries->end()) return fail(err, "audit chain changed while following");
      ++next;
    }
    for (auto it = next; it != entries->end(); ++it) {
      if (!passes(*it, options)) continue;
      if (auto printed = show(out, *it, options.json); !printed) return fail(err, printed.error());
    }
    // A reader at the other end of a pipe would otherwise wait until the buffer fills.
    if (next != entries->end()) {
      if (auto flushed = flush(out); !flushed) return fail(err, flushed.error());
    }
    // Moves past filtered entries too. The list can be empty here only if `last` was unset, since
    // a vanished entry has already ended the loop.
    last = entries->empty() ? std::nullopt : std::optional<std::string>(entries->back().hash);
  }
  return 0;
}

// The whole chain is verified even though only the part from `since` on is printed, and a bad
// `since` is reported after that check. Nothing is printed until both steps succeed.
int export_in(const fs::path& folder, std::string_view since, kestrove_core::time::TimePoint now,
              std::FILE* out, std::FILE* err) {
  if (auto ok = kestrove_audit::verify::verify_directory(folder); !ok) {
    return fail(err, ok.error().message());
  }
  auto entries = kestrove_audit::reader::read_entries_since(folder, since, now);
  if (!entries) return fail(err, entries.error().message());
  for (const auto& e : *entries) {
    if (auto printed = write_entry(out, e); !printed) return fail(err, printed.error());
  }
  if (auto flushed = flush(out); !flushed) return fail(err, flushed.error());
  return 0;
}

// An empty log verifies and is reported with 0 entries.
int verify_in(const fs::path& folder, std::FILE* out, std::FILE* err) {
  auto summary = kestrove_audit::verify::verify_directory(folder);
  if (!summary) {
    // Damage is what a repair mends; a folder or disk failure is not.
    if (!is_damage(summary.error())) return fail(err, summary.error().message());
    return fail(err, with_repair_hint(summary.error().message()));
  }
  fmt::print(out, "OK: {} entries across {} file(s); last hash {}\n", summary->entries,
             summary->files, summary->last_hash);
  if (auto flushed = flush(out); !flushed) return fail(err, flushed.error());
  return 0;
}

// The order matters: verify, move the damaged files aside, then append to the emptied folder.
// Writing first would add the repair to the broken chain.
int repair_in(const fs::path& folder, std::string_view stamp, std::FILE* out, std::FILE* err) {
  auto summary = kestrove_audit::verify::verify_directory(folder);
  if (summary) {
    fmt::print(out, "OK: {} entries across {} file(s); nothing to repair\n", summary->entries,
               summary->files);
    if (auto flushed = flush(out); !flushed) return fail(err, flushed.error());
    return 0;
  }
  // Kept as text now, because the new chain's first entry and the closing message both say what
  // was wrong.
  const std::string broken = summary.error().message();
  // A folder or disk failure is not damage a new chain would mend: nothing is moved for it.
  if (!is_damage(summary.error())) {
    return fail(err, "cannot repair the audit log: " + broken);
  }
  auto kept = kestrove_audit::repair::set_aside(folder, std::string(stamp));
  if (!kept) return fail(err, "cannot repair the audit log: " + kept.error().message());

  // The new chain starts with the repair itself, so the break is on record where it is read.
  using namespace kestrove_core::model;
  action::Action repaired;
  // With an error code `current_path` answers an empty path instead of throwing, so a deleted
  // working folder does not stop the repair halfway.
  std::error_code ec;
  repaired.context =
      context::AgentContext{context::AgentKind::Shim, std::string(session::kRepairSession),
                            fs::current_path(ec).string(), false};
  action::Shell shell;
  shell.raw = kestrove_audit::repair::kRepairCommand;
  shell.cwd = repaired.context.cwd;
  // If the command does not parse, the entry is recorded with its raw text and no argument tree.
  if (auto tree = kestrove_core::shell::parse(shell.raw)) shell.argv_tree = tree->to_argv_tree();
  repaired.kind = std::move(shell);
  decision::Decision d;
  d.outcome = decision::Outcome::Allow;
  d.rule_id = "audit.repair";
  d.matched_rule_ids = {"audit.repair"};
  d.severity = decision::Severity::High;
  d.reason_user =
      fmt::format("the damaged audit log was kept aside in {} ({}); a new chain starts here",
                  kestrove_audit::file_io::display(kept->kept), broken);
  d.reason_agent = "The audit log was repaired by the person.";
  kestrove_audit::writer::AuditWriter writer(folder, kestrove_audit::writer::kMaxBytes);
  // By now the old files have been moved, so a failed append must still tell the person where they
  // are.
  if (auto written = writer.append(repaired, d, "you"); !written) {
    return fail(
        err, fmt::format("the damaged audit log was kept aside in {}, but the repair could "
                         "not be recorded: {}",
                         kestrove_audit::file_io::display(kept->kept), written.error().message()));
  }
  fmt::print(
      out,
      "Repaired: the damaged audit log ({}) is kept in {}; a new chain starts with this repair\n",
      broken, kestrove_audit::file_io::display(kept->kept));
  if (auto flushed = flush(out); !flushed) return fail(err, flushed.error());
  return 0;
}

// `keep_following` keeps its default, which says yes each time, so a followed log ends only on a
// failure or when the process is stopped.
int tail(std::uint64_t n, bool follow,
         std::optional<kestrove_core::model::decision::Outcome> decision,
         std::optional<kestrove_core::model::context::AgentKind> agent, bool json) {
  return with_folder([&](const fs::path& folder) {
    TailOptions options;
    options.n = n;
    options.follow = follow;
    options.decision = decision;
    options.agent = agent;
    options.json = json;
    return tail_in(folder, options, stdout, stderr);
  });
}

int export_(std::string_view since) {
  return with_folder([&](const fs::path& folder) {
    // The clock's own step may be coarser than a nanosecond, so the time is brought to the unit
    // `export_in` is given.
    auto now =
        std::chrono::time_point_cast<std::chrono::nanoseconds>(kestrove_core::time::Clock::now());
    return export_in(folder, since, now, stdout, stderr);
  });
}

int verify() {
  return with_folder([](const fs::path& folder) { return verify_in(folder, stdout, stderr); });
}

int repair() {
  return with_folder([](const fs::path& folder) {
    // The stamp is in UTC, with `tm_year` counted from 1900 and `tm_mon` from 0: year 125, month
    // 10, day 2 at 14:05:09 gives "20251102T140509Z".
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    return repair_in(folder,
                     fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", utc.tm_year + 1900,
                                 utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec),
                     stdout, stderr);
  });
}

}  // namespace kestrove::log
