/*
 * Locates the talk folder, reads who this computer is paired with, and prepares and runs the
 * Node.js relay client. Both paired() and agent() open the folder through open_dir() and reach the
 * files in it from that descriptor, so a path swapped later does not redirect them. Both also run
 * migrate_old_name() before the record is used, by this program or by the client. send() builds
 * its command with agent() and passes it to run(), which turns a failed start or a timeout into an
 * error but leaves the exit status to its caller.
 */
#include "talk/talk.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/json/write.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_platform/process.hpp"
#include "talk/agent_script.hpp"

// POSIX names this variable but leaves its declaration to the program.
extern char** environ;

namespace kestrove::talk {

namespace fs = std::filesystem;

namespace {

// A variable set to the empty text counts as unset, so `KESTROVE_NODE=` falls back to the search
// and does not yield an empty program path.
std::optional<std::string> env_value(const char* name) {
  const char* value = std::getenv(name);
  if (!value || !*value) return std::nullopt;
  return std::string(value);
}

// lstat looks at the name itself, so a dangling link counts as present and the rename in
// migrate_old_name() does not replace it.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, unlike exists() above, so a `node` that is a link to the real program is
// accepted.
bool is_regular_file(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Trailing slashes are dropped first: "/a/b/" becomes "/a/b" and gives "/a". A single
// parent_path() would only remove the slash and return "/a/b".
std::string parent_of(const std::string& path) {
  fs::path p(path);
  while (!p.empty() && !p.has_filename()) p = p.parent_path();
  return p.parent_path().string();
}

// Copies the current environment without `name` and appends the new value, so the child sees one
// entry for it. The prefix includes '=', which keeps longer names that merely begin the same way.
std::vector<std::string> environment_with(const std::string& name, const std::string& value) {
  std::vector<std::string> out;
  const std::string prefix = name + "=";
  for (char** entry = environ; entry && *entry; ++entry) {
    if (std::strncmp(*entry, prefix.c_str(), prefix.size()) == 0) continue;
    out.emplace_back(*entry);
  }
  out.push_back(prefix + value);
  return out;
}

}  // namespace

std::string dir(const std::string& home) {
  if (auto value = env_value("KESTROVE_TALK_DIR")) return *value;
  return (fs::path(home) / ".tessiva-talk" / "kestrove").string();
}

// Wrong types reject the whole record, while a null or absent owner simply leaves it without one;
// either way the result is none. For example, {"owner":"a"} gives "a", and adding "pending":true
// gives none.
std::optional<Paired> parse_paired(std::string_view text) {
  auto value = kestrove_core::json::parse_strict(text);
  if (!value || !value->is_object()) return std::nullopt;
  std::optional<std::string> owner;
  bool pending = false;
  if (auto it = value->find("owner"); it != value->end()) {
    if (it->is_string()) {
      owner = it->get<std::string>();
    } else if (!it->is_null()) {
      return std::nullopt;
    }
  }
  if (auto it = value->find("pending"); it != value->end()) {
    if (!it->is_boolean()) return std::nullopt;
    pending = it->get<bool>();
  }
  // This tests that an owner is present, not that it has any text: {"owner":""} passes, so whoever
  // compares a sender with it must refuse the empty text.
  if (!owner || pending) return std::nullopt;
  return Paired{*owner};
}

tl::expected<kestrove_platform::UniqueFd, ErrorChain> open_dir(
    const std::string& home, kestrove_platform::IfMissing if_missing) {
  auto folder = kestrove_platform::open_own_folder(dir(home), if_missing);
  if (!folder) {
    auto& error = folder.error();
    // Code 0 means there is no system error behind the failure, so the message stands alone.
    // Otherwise the code is kept with it for callers that need the cause.
    if (error.code == 0) return tl::unexpected(ErrorChain::text(error.message));
    return tl::unexpected(
        ErrorChain{{error.message}, std::error_code(error.code, std::system_category())});
  }
  return std::move(*folder);
}

std::optional<Paired> paired(const std::string& home) {
  // The migration comes first because an older pairing may still sit under the old file name, and
  // the read below looks only for the new one.
  migrate_old_name(home);
  auto folder = open_dir(home, kestrove_platform::IfMissing::kNone);
  // With kNone a missing folder is a success holding an empty descriptor, so both tests are needed
  // before the descriptor is used.
  if (!folder || !folder->valid()) return std::nullopt;
  auto text = kestrove_platform::read_file_at(folder->get(), "tessiva-kestrove.json",
                                              kestrove_core::paths::kSettingsMaxBytes);
  if (!text || !*text) return std::nullopt;
  return parse_paired(**text);
}

void migrate_old_name(const std::string& home) {
  auto folder = open_dir(home, kestrove_platform::IfMissing::kNone);
  if (!folder || !folder->valid()) return;
  // Every name inside is reached from the checked folder, never through a link.
  const int at = folder->get();
  auto present = [at](const std::string& name) {
    struct stat st {};
    return ::fstatat(at, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  };
  const fs::path d(dir(home));
  const std::string record = "tessiva-kestrove.json";
  // A record under the current name ends the migration here, so repeated calls do little work and
  // an old record cannot replace a newer one.
  if (present(record)) return;
  if (!present("kestrove.json")) return;
  for (const char* ending : {"json", "id", "receipts.json"}) {
    const std::string from = std::string("kestrove.") + ending;
    const std::string to = std::string("tessiva-kestrove.") + ending;
    if (present(from)) ::renameat(at, from.c_str(), at, to.c_str());
  }
  // The files folder is a sibling of the talk folder: for /h/.tessiva-talk/kestrove, the move is
  // from /h/.tessiva-talk/files/kestrove to /h/.tessiva-talk/files/tessiva-kestrove.
  const fs::path files = fs::path(parent_of(d.string())) / "files";
  const std::string old_files = (files / "kestrove").string();
  const std::string new_files = (files / "tessiva-kestrove").string();
  if (exists(old_files) && !exists(new_files)) ::rename(old_files.c_str(), new_files.c_str());

  auto text = kestrove_platform::read_file_at(at, record, kestrove_core::paths::kSettingsMaxBytes);
  if (!text || !*text) return;
  auto value = kestrove_core::json::parse_strict(**text);
  if (!value) return;
  if (value->is_object()) {
    // Only the exact old default is changed; a name that was set to something else stays.
    for (const char* key : {"name", "agentName"}) {
      auto it = value->find(key);
      if (it != value->end() && it->is_string() && it->get<std::string>() == "Kestrove") {
        *it = std::string(kAgentName);
      }
    }
  }
  // The record holds the relay identity's private keys: it is replaced whole through a
  // private temporary sibling, never rewritten in place where a crash would cut it.
  (void)kestrove_platform::replace_file_at(at, record,
                                           kestrove_core::json::to_pretty(*value) + "\n");
}

std::optional<std::string> node(const std::string& home) {
  if (auto value = env_value("KESTROVE_NODE")) return value;
  std::vector<std::string> candidates;
  if (const char* path = std::getenv("PATH")) {
    std::string_view rest(path);
    while (true) {
      auto colon = rest.find(':');
      // At the last entry `colon` is npos, and substr then takes all that is left.
      // "/usr/bin::tools" gives three entries, of which only "/usr/bin" is kept.
      std::string_view entry = rest.substr(0, colon);
      // Only absolute entries: an empty or relative one would run a `node` planted in
      // whatever folder the command happens to be started from.
      if (!entry.empty() && entry.front() == '/') {
        candidates.push_back((fs::path(std::string(entry)) / "node").string());
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  // The fixed folders come after PATH, so the user's own choice wins, while a process started with
  // a short PATH can still find Node.js.
  candidates.emplace_back("/opt/homebrew/bin/node");
  candidates.emplace_back("/usr/local/bin/node");
  candidates.push_back((fs::path(home) / ".local/node/bin/node").string());
  candidates.push_back((fs::path(home) / ".volta/bin/node").string());
  for (const auto& candidate : candidates) {
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

tl::expected<Command, ErrorChain> agent(const std::string& home,
                                        const std::vector<std::string>& args) {
  auto node_path = node(home);
  // Checked before anything is created, so a computer without Node.js is left without a new talk
  // folder or script.
  if (!node_path) return tl::unexpected(ErrorChain::text(kNoNodeText));
  const std::string d = dir(home);
  auto folder = open_dir(home, kestrove_platform::IfMissing::kCreate);
  if (!folder) return tl::unexpected(folder.error());
  if (auto narrowed = kestrove_platform::narrow_own_folder(folder->get(), d); !narrowed) {
    return tl::unexpected(ErrorChain::text(narrowed.error()));
  }
  std::string script;
  if (auto custom = env_value("KESTROVE_TALK_AGENT")) {
    script = *custom;
  } else {
    const std::string bin_path = (fs::path(d) / "bin").string();
    script = (fs::path(bin_path) / "talk-agent.mjs").string();
    auto bin = kestrove_platform::open_own_subfolder(folder->get(), "bin", bin_path,
                                                     kestrove_platform::IfMissing::kCreate);
    if (!bin) return tl::unexpected(ErrorChain::text(bin.error().message));
    // The limit is one byte more than the embedded text, so a longer file cannot pass as equal
    // just because its beginning matches.
    auto current =
        kestrove_platform::read_file_at(bin->get(), "talk-agent.mjs", agent_script.size() + 1);
    if (!current || !*current || **current != agent_script) {
      // A unique temporary sibling per writer, so two processes refreshing at once never
      // leave a mix of both writes.
      if (auto ok = kestrove_platform::replace_file_at(bin->get(), "talk-agent.mjs", agent_script);
          !ok) {
        return tl::unexpected(ErrorChain::text(ok.error()).context(script));
      }
    }
  }
  // This has to happen before the client starts, since the client is given the new name and must
  // find its identity files under it.
  migrate_old_name(home);

  Command command;
  command.program = *node_path;
  command.args.push_back(script);
  command.args.insert(command.args.end(), args.begin(), args.end());
  command.args.emplace_back("--name");
  command.args.emplace_back(kAgentName);
  command.environment = environment_with("TALK_AGENT_DIR", d);
  return command;
}

tl::expected<void, ErrorChain> send(const std::string& home, const std::string& text,
                                    std::chrono::seconds limit) {
  // The text is a single argument and passes through no shell, so quotes and line feeds in it need
  // no escaping.
  auto command = agent(home, {"send", text});
  if (!command) return tl::unexpected(command.error());
  auto result = run(*command, limit);
  if (!result) return tl::unexpected(result.error().context("talk-agent send"));
  if (result->exit_status != 0) {
    std::string text = lossy_trimmed(result->err);
    // The note is added after trimming, so it follows the last visible character of the error
    // text.
    if (result->err_cut) text += kestrove_platform::cut_note(kestrove_platform::kMessageMaxOutput);
    return tl::unexpected(ErrorChain::text(text));
  }
  return {};
}

// Units change late, so small counts keep their detail: 89 s reads "89s ago" and 90 s "1m ago";
// 5399 s is "89m ago" and 5400 s "1h ago"; 172800 s is "2d ago". Division rounds down, and a
// moment in the future reads "0s ago".
std::string ago_at(std::int64_t unix_seconds, std::int64_t now) {
  const std::int64_t d = now - unix_seconds;
  if (d < 90) return std::to_string(d < 0 ? 0 : d) + "s ago";
  if (d < 5400) return std::to_string(d / 60) + "m ago";
  if (d < 172800) return std::to_string(d / 3600) + "h ago";
  return std::to_string(d / 86400) + "d ago";
}

std::string ago(std::int64_t unix_seconds) {
  const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  return ago_at(unix_seconds, now < 0 ? 0 : now);
}

std::string lossy_trimmed(std::string_view bytes) {
  return std::string(kestrove_core::text::trim(kestrove_core::paths::display(bytes)));
}

std::vector<std::string> argv(const Command& command) {
  std::vector<std::string> out{command.program};
  out.insert(out.end(), command.args.begin(), command.args.end());
  return out;
}

// A nonzero exit status still counts as a result here, and the caller has to check it, as send()
// does.
tl::expected<kestrove_platform::RunResult, ErrorChain> run(
    const Command& command, std::optional<std::chrono::seconds> limit) {
  kestrove_platform::RunOptions options;
  options.environment = command.environment;
  // Only ever shown as a message: a flood is cut, read to its end and dropped.
  options.max_output = kestrove_platform::kMessageMaxOutput;
  if (limit) options.timeout = *limit;
  auto result = kestrove_platform::run_capture(argv(command), options);
  if (!result) return tl::unexpected(ErrorChain::text(result.error()));
  if (result->timed_out) {
    return tl::unexpected(
        ErrorChain::text("did not end within " + std::to_string(limit->count()) + " s"));
  }
  return *result;
}

}  // namespace kestrove::talk
