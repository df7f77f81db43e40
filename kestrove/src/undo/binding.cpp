#include "undo/binding.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include <algorithm>

#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/verify.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/secrets/secrets.hpp"
#include "kestrove_core/signed.hpp"
#include "kestrove_core/time/rfc3339.hpp"
#include "undo/capture.hpp"
#include "undo/path.hpp"
#include "undo/store.hpp"

namespace kestrove::undo {

namespace {

using kestrove_audit::entry::AuditEntry;
using kestrove_core::json::Json;

constexpr std::size_t kSummaryChars = 300;
// Redo entries of redo entries: far more than a person takes back and forth.
constexpr int kMaxRedoDepth = 64;

std::string text_member(const Json& object, std::string_view key) {
  if (!object.is_object()) return {};
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The text the capture summarises for the audited action, as the line stores it.
std::optional<std::string> action_text(const Json& action) {
  const std::string kind = text_member(action, "kind");
  if (kind == "shell") return text_member(action, "raw");
  if (kind == "file_write") return "write " + text_member(action, "path");
  if (kind == "file_delete") return "delete " + text_member(action, "path");
  if (kind == "mcp_tool_call") {
    return text_member(action, "server") + " " + text_member(action, "tool");
  }
  return std::nullopt;
}

// Whether `action` (an action's form on a line) is the one the entry summarises, and every path
// the entry records beside its summary is one that action names: nothing else may be written
// on the strength of the line. A write or a delete names its path; a tool call the paths of its
// arguments, found again from the line as the capture found them. (A command's paths are found
// with a look at the disk, which may have changed since: they are not compared.)
bool summarises(const Entry& entry, const Json& action) {
  std::optional<std::string> text = action_text(action);
  // The capture's form of it, or the very text.
  if (!text || (entry_summary(*text) != entry.summary && *text != entry.summary)) return false;
  if (!entry.named || entry.named->empty()) return true;
  std::vector<std::string> named;
  const std::string kind = text_member(action, "kind");
  if (kind == "shell") return true;
  if (kind == "file_write" || kind == "file_delete") {
    named.push_back(text_member(action, "path"));
  } else if (kind == "mcp_tool_call") {
    auto args = action.find("args_json");
    // The line's texts are redacted: the entry's are compared in that form.
    for (const Candidate& one :
         mcp_candidates(text_member(action, "tool"), args != action.end() ? *args : Json())) {
      named.push_back(kestrove_core::secrets::redact(one.text));
    }
  }
  return std::all_of(entry.named->begin(), entry.named->end(), [&](const std::string& path) {
    const std::string shown = kestrove_core::secrets::redact(path);
    return std::find(named.begin(), named.end(), shown) != named.end();
  });
}

bool is_redo(const Entry& entry) { return entry.undoes && entry.agent == "you"; }

bool from_recorder(const Entry& entry) { return entry.session.starts_with("recorder:"); }

// SHA-256 over each item's path, state and change, each field length-prefixed: the paths an
// entry may write, fixed when the recorder made it.
std::string items_digest(const std::vector<Item>& items) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  auto add = [&](std::string_view field) {
    const std::string length = std::to_string(field.size()) + ":";
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(length.data()),
                              length.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(field.data()),
                              field.size());
  };
  for (const Item& item : items) {
    add(item.path);
    add(name(item.state));
    add(item.change ? name(*item.change) : std::string_view("-"));
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  return kestrove_core::signed_::encode_hex(
      std::string_view(reinterpret_cast<const char*>(digest), sizeof digest));
}

std::optional<std::string> recorder_unbound(const Entry& entry,
                                            const std::vector<AuditEntry>& lines,
                                            const std::vector<std::string>& recorder_folders) {
  if (!entry.audit) {
    // Made before the recorder wrote its lines: only what it records now is vouched for.
    bool watched = entry.cwd.starts_with('/') &&
                   std::any_of(recorder_folders.begin(), recorder_folders.end(),
                               [&](const std::string& f) { return path::within(entry.cwd, f); });
    if (watched) return std::nullopt;
    return fmt::format(
        "it names the flight recorder but no audit line, and {} is not a folder the recorder "
        "watches now",
        kestrove_core::paths::display(entry.cwd));
  }
  auto line = std::find_if(lines.begin(), lines.end(),
                           [&](const AuditEntry& l) { return l.hash == *entry.audit; });
  if (line == lines.end()) return "no line of the audit log has the hash it names";
  // The line as the recorder would have written it for this very entry.
  auto expected = AuditEntry::at(
      std::chrono::time_point_cast<std::chrono::nanoseconds>(kestrove_core::time::Clock::now()),
      recorder_action(entry),
                                 recorder_decision(), kRecorderApprover,
                                 kestrove_audit::entry::kZeroHash);
  const bool same = expected && line->agent == expected->agent &&
                    line->session == expected->session && line->decision == expected->decision &&
                    line->approver == expected->approver && line->rule_id == expected->rule_id &&
                    line->action == expected->action;
  if (!same) return "its audit line is not the flight recorder's record of it";
  return std::nullopt;
}

std::optional<std::string> redo_unbound(const std::string& store, const Entry& redo,
                                        const std::optional<std::string>& audit_folder,
                                        const std::vector<std::string>& recorder_folders,
                                        int depth) {
  if (depth > kMaxRedoDepth) return "it undoes too long a line of undo entries";
  auto undone = load(store, *redo.undoes);
  if (!undone) return fmt::format("the entry it undoes ({}) cannot be read", *redo.undoes);
  if (undone->cwd != redo.cwd) {
    return fmt::format("its working folder is not the one of the entry it undoes ({})", undone->id);
  }
  for (const Item& item : redo.items) {
    bool named = std::any_of(undone->items.begin(), undone->items.end(), [&](const Item& was) {
      return kestrove_core::paths::same_path(was.path, item.path) ||
             (was.target && kestrove_core::paths::same_path(*was.target, item.path));
    });
    if (!named) {
      return fmt::format("it holds {}, which the entry it undoes ({}) does not",
                         kestrove_core::paths::display(item.path), undone->id);
    }
  }
  if (!is_redo(*undone)) return unbound_reason(store, *undone, audit_folder, recorder_folders);
  return redo_unbound(store, *undone, audit_folder, recorder_folders, depth + 1);
}

}  // namespace

std::string entry_summary(std::string_view text) {
  std::string redacted = kestrove_core::secrets::redact(text);
  std::size_t chars = 0;
  for (std::size_t i = 0; i < redacted.size(); ++i) {
    if ((static_cast<unsigned char>(redacted[i]) & 0xC0) != 0x80 && chars++ == kSummaryChars) {
      return redacted.substr(0, i);
    }
  }
  return redacted;
}

std::optional<std::string> line_differs(const Entry& entry, const AuditEntry& line) {
  using kestrove_core::model::decision::Outcome;
  if (line.decision != Outcome::Allow) return "the audit log records that action as not allowed";
  if (kestrove_core::model::context::name(line.agent) != entry.agent) {
    return "the audit log records another agent";
  }
  if (line.session != kestrove_core::secrets::redact(entry.session)) {
    return "the audit log records another session";
  }
  const Json* context = nullptr;
  if (line.action.is_object()) {
    auto it = line.action.find("context");
    if (it != line.action.end()) context = &*it;
  }
  if (!context || text_member(*context, "cwd") != kestrove_core::secrets::redact(entry.cwd)) {
    return "the audit log records another working folder";
  }
  if (summarises(entry, line.action)) return std::nullopt;
  // The other files of the same tool call (a patch), which the line names beside its action.
  auto others = line.action.find("same_call");
  if (others != line.action.end() && others->is_array()) {
    for (const Json& other : *others) {
      const std::string kind = text_member(other, "kind");
      if ((kind == "file_write" || kind == "file_delete") && summarises(entry, other)) {
        return std::nullopt;
      }
    }
  }
  return "the audit log records another action";
}

kestrove_core::model::action::Action recorder_action(const Entry& entry) {
  namespace model = kestrove_core::model;
  model::action::Action action;
  action.context.agent = model::context::AgentKind::Shim;
  action.context.session_id = std::string(kRecorderSession);
  action.context.cwd = entry.cwd;
  action.context.autonomous = true;
  Json args = Json::object();
  args["entry"] = entry.id;
  args["folder"] = entry.cwd;
  if (entry.cwd_id) args["folder_id"] = *entry.cwd_id;
  args["items"] = items_digest(entry.items);
  action.kind = model::action::McpToolCall{"kestrove", "recorder", std::move(args)};
  return action;
}

kestrove_core::model::decision::Decision recorder_decision() {
  namespace decision = kestrove_core::model::decision;
  decision::Decision d;
  d.outcome = decision::Outcome::Allow;
  d.rule_id = "recorder.saved";
  d.matched_rule_ids = {"recorder.saved"};
  d.severity = decision::Severity::Info;
  d.reason_user = "The flight recorder saved a change for undo";
  d.risk_score = decision::RiskScore::clamped(0.0);
  return d;
}

std::optional<std::string> unbound_reason(const std::string& store, const Entry& entry,
                                          const std::optional<std::string>& audit_folder,
                                          const std::vector<std::string>& recorder_folders) {
  if (is_redo(entry)) return redo_unbound(store, entry, audit_folder, recorder_folders, 0);
  if (from_recorder(entry) && !entry.audit) return recorder_unbound(entry, {}, recorder_folders);
  if (!audit_folder) return "the audit log cannot be found";
  auto lines = kestrove_audit::verify::verified_entries(*audit_folder);
  if (!lines) return "the audit log does not verify: " + lines.error().message();
  if (from_recorder(entry)) return recorder_unbound(entry, *lines, recorder_folders);
  if (entry.audit) {
    auto line = std::find_if(lines->begin(), lines->end(),
                             [&](const AuditEntry& l) { return l.hash == *entry.audit; });
    if (line == lines->end()) return "no line of the audit log has the hash it names";
    return line_differs(entry, *line);
  }
  // Made before entries named their line: any line recording the same action vouches for it.
  bool found = std::any_of(lines->begin(), lines->end(),
                           [&](const AuditEntry& l) { return !line_differs(entry, l); });
  if (!found) return "no line of the audit log records its action";
  return std::nullopt;
}

std::optional<std::string> unbound_reason(const std::string& store, const Entry& entry,
                                          const std::vector<std::string>& recorder_folders) {
  auto folder = kestrove_audit::paths::PlatformPaths::from_env().directory();
  return unbound_reason(store, entry,
                        folder ? std::optional<std::string>(folder->string()) : std::nullopt,
                        recorder_folders);
}

}  // namespace kestrove::undo
