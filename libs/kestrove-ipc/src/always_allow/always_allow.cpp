/*
 * Turns one approval request into a lasting allow rule in the user's policy file. The edit runs as
 * a read, change and replace under an exclusive lock: load the merged policy, check consent for
 * critical rules, build the rule, test the new text as a user layer, then replace the file. The
 * rule's id is derived from the request, so a repeated approval replaces its earlier rule.
 * Refusals return before the file is replaced.
 */
#include "kestrove_ipc/always_allow.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "kestrove_core/engine/engine.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/paths/glob.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/policy/writer.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_platform/own_folder.hpp"
#include "kestrove_platform/unique_fd.hpp"

namespace kestrove_ipc::always_allow {

namespace {

namespace loader = kestrove_core::policy::loader;
namespace schema = kestrove_core::policy::schema;
using kestrove_core::model::decision::Outcome;
using kestrove_core::model::decision::Severity;

constexpr std::string_view kAgentMessage =
    "Allowed by a user always_allow rule written by Tessiva Kestrove.";

IpcError refused(std::string text) { return IpcError(error::AlwaysAllow{std::move(text)}); }

// FNV-1a over the bytes; the unsigned multiplication wraps modulo 2^64 by design. It needs no
// seed, so the same text gives the same rule id in every process.
std::uint64_t fnv1a64(std::string_view bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  return hash;
}

// Works on the text alone: "a/b" gives "a", "/b" gives "/", and a bare file name gives an empty
// string, which tells the caller there is no folder to create.
std::string parent_of(const std::string& path) {
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Checks the new text as the user layer over the built-in and remote layers, under the user
// file's own name, before anything is written.
tl::expected<void, IpcError> validate_as_user_layer(const loader::Paths& paths,
                                                    const std::string& user_policy,
                                                    const std::string& text) {
  std::vector<loader::Source> sources = {loader::Source::embedded()};
  if (paths.remote) {
    auto remote = loader::Source::read_remote(*paths.remote);
    if (!remote) return tl::unexpected(refused(remote.error().to_string()));
    // A read that succeeds but yields no source is skipped; a failed read above refuses the edit.
    if (*remote) sources.push_back(std::move(**remote));
  }
  sources.push_back(
      loader::Source::make(loader::Layer::User, kestrove_core::paths::display(user_policy), text));
  auto merged = loader::load_sources(sources);
  if (!merged) return tl::unexpected(refused(merged.error().to_string()));
  return {};
}

}  // namespace

tl::expected<kestrove_platform::UniqueFd, IpcError> lock_for_edit(const std::string& user_policy) {
  std::string lock_path = user_policy + ".lock";
  // A separate file is locked because the policy file may not exist yet. O_NOFOLLOW refuses a
  // symbolic link as the last part of the path.
  kestrove_platform::UniqueFd fd(
      ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return tl::unexpected(IpcError::io("lock", lock_path, errno));
  // The wait for another holder has no time limit, and a signal that interrupts it only starts it
  // again. The lock belongs to the open descriptor, so the caller must keep the result for the
  // whole edit.
  while (::flock(fd.get(), LOCK_EX) != 0) {
    if (errno != EINTR) return tl::unexpected(IpcError::io("lock", lock_path, errno));
  }
  return fd;
}

schema::Rule rule_for(const protocol::ApprovalRequest& request) {
  std::string slug = request.rule.value_or("ask");
  // Dots separate the parts of a rule id, so `persist.autostart` becomes `persist_autostart` and
  // stays one part.
  for (char& c : slug) {
    if (c == '.') c = '_';
  }
  // Session, rule and normalised action decide the id. The session is not part of the match below,
  // so the written rule is not limited to it.
  std::string keyed = fmt::format("{}|{}|{}", request.agent.session_id, request.rule.value_or(""),
                                  normalised_action(request.action_summary));
  // Zero padding to 16 digits makes the first 8 the upper half of the hash, even when it starts
  // with zeros.
  std::string hash = fmt::format("{:016x}", fnv1a64(keyed)).substr(0, 8);

  schema::Rule rule;
  rule.id = fmt::format("{}{}.{}", kestrove_core::engine::kAlwaysAllowIdPrefix, slug, hash);
  rule.description = "Approved by the user via always_allow: " + request.action_summary;
  rule.severity = Severity::Info;
  rule.decision = Outcome::Allow;
  // Escaping makes wildcards in the summary literal: an approved `ls *` matches that text, not
  // every `ls` command. The summary is used as it came, not normalised.
  rule.match.raw_any =
      std::vector<std::string>{kestrove_core::paths::glob::escape(request.action_summary)};
  rule.match.agent = std::vector<schema::AgentKind>{request.agent.agent};
  rule.agent_message = std::string(kAgentMessage);
  return rule;
}

tl::expected<schema::Rule, IpcError> append_user_rule(const std::string& home,
                                                      const std::string& user_policy,
                                                      const protocol::ApprovalRequest& request) {
  // The lock file lives beside the policy file, so the folder comes first.
  if (std::string parent = parent_of(user_policy); !parent.empty()) {
    auto made = kestrove_platform::open_own_folder(parent, kestrove_platform::IfMissing::kCreate);
    if (!made) {
      if (made.error().code != 0) {
        return tl::unexpected(IpcError::io("create", parent, made.error().code));
      }
      return tl::unexpected(refused(made.error().message));
    }
  }
  // Held until return, so the load, read and replacement below form one step for other callers
  // that take this lock.
  auto lock = lock_for_edit(user_policy);
  if (!lock) return tl::unexpected(lock.error());

  const auto paths = loader::Paths::make(home, std::nullopt);
  auto merged = loader::load(paths);
  if (!merged) return tl::unexpected(refused(merged.error().to_string()));

  auto current =
      kestrove_core::paths::read_regular_file(user_policy, kestrove_core::paths::kSettingsMaxBytes);
  // A missing file is the one read error that passes; the edit then starts from an empty document.
  if (!current && current.error() != std::errc::no_such_file_or_directory) {
    // It exists but cannot be read: it is the user's, and stays as it is.
    return tl::unexpected(IpcError::io("read", user_policy, current.error().value()));
  }

  // A request without a rule, or naming one the merged policy lacks, skips this check.
  if (request.rule) {
    const auto* asked = merged->rule(*request.rule);
    if (asked && asked->rule.severity == Severity::Critical) {
      bool consent = false;
      // Consent is read from the user's own file, not the merged policy. A missing or unparsable
      // file counts as no consent.
      if (current) {
        auto doc = schema::read_policy_file(*current);
        consent = doc && doc->allow_override_critical;
      }
      if (!consent) {
        return tl::unexpected(
            refused(fmt::format("rule `{}` is critical; always_allow cannot downgrade it without "
                                "`allow_override_critical: true` in the user policy file",
                                *request.rule)));
      }
    }
  }

  schema::Rule rule = rule_for(request);
  schema::PolicyFile document;
  document.version = 1;
  if (current) {
    if (auto bad = kestrove_core::text::describe_invalid_utf8(*current)) {
      return tl::unexpected(refused("user policy is not UTF-8: " + *bad));
    }
    auto parsed = schema::read_policy_file(*current);
    if (!parsed) return tl::unexpected(refused(parsed.error().to_string()));
    document = std::move(*parsed);
  }
  // Removing before appending keeps one rule per id and moves a renewed approval to the end: [A,
  // B] with A approved again becomes [B, A].
  std::erase_if(document.rules, [&](const schema::Rule& r) { return r.id == rule.id; });
  document.rules.push_back(rule);

  auto text = kestrove_core::policy::writer::to_yaml(document);
  if (!text) return tl::unexpected(refused(text.error().to_string()));
  if (auto valid = validate_as_user_layer(paths, user_policy, *text); !valid) {
    return tl::unexpected(valid.error());
  }
  if (auto written = kestrove_core::paths::replace_file(user_policy, *text); !written) {
    return tl::unexpected(IpcError::io("write", user_policy, written.error().value()));
  }
  return rule;
}

}  // namespace kestrove_ipc::always_allow
