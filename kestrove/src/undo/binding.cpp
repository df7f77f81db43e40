#include "undo/binding.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "kestrove_audit/paths.hpp"
#include "kestrove_audit/verify.hpp"
#include "kestrove_core/model/context.hpp"
#include "kestrove_core/model/decision.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/secrets/secrets.hpp"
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

// Whether `action` (an action's form on a line) is the one the entry summarises. For a write or
// a delete, the paths the entry records beside its summary must be that path too: nothing else
// may be written on the strength of such a line.
bool summarises(const Entry& entry, const Json& action) {
  std::optional<std::string> text = action_text(action);
  // The capture's form of it, or the very text.
  if (!text || (entry_summary(*text) != entry.summary && *text != entry.summary)) return false;
  const std::string kind = text_member(action, "kind");
  if (entry.named && (kind == "file_write" || kind == "file_delete")) {
    const std::string verb = kind == "file_write" ? "write " : "delete ";
    return std::all_of(entry.named->begin(), entry.named->end(), [&](const std::string& path) {
      return entry_summary(verb + path) == entry.summary;
    });
  }
  return true;
}

bool is_redo(const Entry& entry) { return entry.undoes && entry.agent == "you"; }

bool from_recorder(const Entry& entry) { return entry.session.starts_with("recorder:"); }

std::optional<std::string> redo_unbound(const std::string& store, const Entry& redo,
                                        const std::optional<std::string>& audit_folder, int depth) {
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
  if (!is_redo(*undone)) {
    if (from_recorder(*undone)) return std::nullopt;
    return unbound_reason(store, *undone, audit_folder);
  }
  return redo_unbound(store, *undone, audit_folder, depth + 1);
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

std::optional<std::string> unbound_reason(const std::string& store, const Entry& entry,
                                          const std::optional<std::string>& audit_folder) {
  if (is_redo(entry)) return redo_unbound(store, entry, audit_folder, 0);
  if (from_recorder(entry)) return std::nullopt;
  if (!audit_folder) return "the audit log cannot be found";
  auto lines = kestrove_audit::verify::verified_entries(*audit_folder);
  if (!lines) return "the audit log does not verify: " + lines.error().message();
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

std::optional<std::string> unbound_reason(const std::string& store, const Entry& entry) {
  auto folder = kestrove_audit::paths::PlatformPaths::from_env().directory();
  return unbound_reason(store, entry,
                        folder ? std::optional<std::string>(folder->string()) : std::nullopt);
}

}  // namespace kestrove::undo
