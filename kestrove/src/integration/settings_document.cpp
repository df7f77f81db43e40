/*
 * Edits and checks parsed hook settings in memory, telling our own hooks from others by their
 * command text. A merge creates missing containers, leaves a single correct hook alone, and
 * otherwise takes out all of ours and appends one fresh hook. A removal takes ours out and then
 * drops the containers that became empty, from the inside outwards. The diagnose functions read
 * the same structure without changing it and return messages. Edits are applied in place as the
 * walk proceeds, so a document may already be partly edited when an error comes back; callers
 * should write it out only after success.
 */
#include "integration/settings_document.hpp"

#include <fmt/format.h>

#include "hooks/cursor_input.hpp"
#include "integration/hook_command.hpp"
#include "kestrove_core/json/number_text.hpp"
#include "kestrove_core/json/write.hpp"

namespace kestrove::install {
namespace {

// Wraps a message as the error side, so that functions with different `tl::expected` value types
// can all return it directly.
tl::unexpected<Error> fail(std::string message) {
  return tl::unexpected(Error::text(std::move(message)));
}

// The member `key` of `object`, appended as `empty` when it is missing.
Json& object_field(Json& object, const std::string& key, Json empty) {
  // An existing member is returned whatever its type, so callers must check the type before using
  // it. The reference points into `object`.
  auto it = object.find(key);
  if (it != object.end()) return *it;
  object[key] = std::move(empty);
  return object[key];
}

// Gives null both for a missing key and for a value that is not an object, so lookups can be
// chained on input of unknown shape. The pointer refers into `object` and must not be used after
// that object is changed.
const Json* member(const Json& object, const char* key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// Removes `key`: the object's last member moves into its place, the others stay where they
// are.
void swap_remove(Json& object, const std::string& key) {
  auto found = object.find(key);
  if (found == object.end()) return;
  auto last = std::prev(object.end());
  // The last member leaves no gap to fill, so a plain erase keeps the others in place.
  if (found == last) {
    object.erase(key);
    return;
  }
  // Rebuilt in order because the replacement must take over the removed member's position, key
  // included. Removing `hooks` from the members `hooks, a, b, c` gives `c, a, b`: `c` is written
  // when the loop reaches `hooks`, and is skipped at its old place, where its value has already
  // been moved out.
  Json out = Json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (it == last) continue;
    if (it == found) {
      out[last.key()] = std::move(last.value());
    } else {
      out[it.key()] = std::move(it.value());
    }
  }
  object = std::move(out);
}

// A command that is missing or not a string gives null, so such a hook is treated as someone
// else's.
const std::string* command_of(const Json& hook) {
  const Json* command = member(hook, "command");
  return command && command->is_string() ? command->get_ptr<const std::string*>() : nullptr;
}

// Ownership depends on the command text and the agent, not on the hook's other members. A true
// result also means `command_of` is not null, which is why the code below dereferences it for
// owned hooks without another check.
bool is_own(const Json& hook, Agent agent) {
  const std::string* command = command_of(hook);
  return command && is_kestrove_command(*command, agent);
}

// Our hook objects inside the PreToolUse entries; entries without a `hooks` array are passed
// over.
std::vector<const Json*> own_pre_tool_hooks(const Json& entries, Agent agent) {
  // The pointers refer into `entries` and are good only until it is edited.
  std::vector<const Json*> own;
  for (const Json& entry : entries) {
    const Json* hooks = member(entry, "hooks");
    if (!hooks || !hooks->is_array()) continue;
    for (const Json& hook : *hooks) {
      if (is_own(hook, agent)) own.push_back(&hook);
    }
  }
  return own;
}

// Drops the elements of `array` that `own` accepts; the others keep their order.
template <typename Own>
bool erase_own(Json& array, Own own) {
  Json kept = Json::array();
  for (Json& element : array) {
    if (!own(element)) kept.push_back(std::move(element));
  }
  // Must be read before the assignment below. Elements moved out of `array` still count towards
  // its size, so the comparison shows whether anything was dropped.
  bool shorter = kept.size() < array.size();
  array = std::move(kept);
  return shorter;
}

}  // namespace

// Unlike `own_pre_tool_hooks`, this fails on an entry whose `hooks` is not an array. Entries that
// are not objects or have no `hooks` member are kept untouched.
tl::expected<Edit, Error> remove_owned_pre_tool_entries(Json& entries, Agent agent,
                                                        std::string_view label) {
  Edit edit = Edit::Unchanged;
  if (!entries.is_array()) return edit;
  // The index advances only past an entry that stays. After an erase the next entry has moved into
  // position `i`, and advancing would skip it.
  for (std::size_t i = 0; i < entries.size();) {
    Json& entry = entries[i];
    auto hooks = entry.is_object() ? entry.find("hooks") : entry.end();
    if (!entry.is_object() || hooks == entry.end()) {
      ++i;
      continue;
    }
    if (!hooks->is_array())
      return fail(fmt::format("{}.hooks.PreToolUse[].hooks must be a JSON array", label));
    if (erase_own(*hooks, [&](const Json& hook) { return is_own(hook, agent); })) {
      edit = Edit::Changed;
    }
    // This also drops entries whose `hooks` were empty from the start; that alone does not set
    // `Changed`.
    if (hooks->empty()) {
      entries.erase(i);
    } else {
      ++i;
    }
  }
  return edit;
}

tl::expected<Edit, Error> merge_pre_tool_use(Json& document, const std::string& command,
                                             Agent agent, std::string_view label) {
  if (!document.is_object()) return fail(fmt::format("{} must be a JSON object", label));
  Json& hooks = object_field(document, "hooks", Json::object());
  if (!hooks.is_object()) return fail(fmt::format("{}.hooks must be a JSON object", label));
  Json& entries = object_field(hooks, "PreToolUse", Json::array());
  if (!entries.is_array()) {
    return fail(fmt::format("{}.hooks.PreToolUse must be a JSON array", label));
  }
  // These pointers are used only before the removal below, which rebuilds the arrays they refer
  // into.
  std::vector<const Json*> own = own_pre_tool_hooks(entries, agent);
  // One hook with the right type and command counts as installed wherever it sits: its entry's
  // matcher and any neighbouring hooks are not compared. None, several, or a differing one leads
  // to the rewrite.
  if (own.size() == 1) {
    const Json* type = member(*own.front(), "type");
    if (type && *type == "command" && *command_of(*own.front()) == command) {
      return Edit::Unchanged;
    }
  }
  // All of our hooks go before one is added, so duplicates and old paths collapse into a single
  // hook. The new entry lands after the others' entries, even if ours stood first.
  auto removed = remove_owned_pre_tool_entries(entries, agent, label);
  if (!removed) return tl::unexpected(removed.error());
  Json hook = Json::object();
  hook["type"] = "command";
  hook["command"] = command;
  Json entry = Json::object();
  entry["matcher"] = "";
  entry["hooks"] = Json::array();
  entry["hooks"].push_back(std::move(hook));
  entries.push_back(std::move(entry));
  return Edit::Changed;
}

// Absent containers mean there is nothing to remove and give `Unchanged`, while containers of the
// wrong type are errors.
tl::expected<Edit, Error> remove_pre_tool_use(Json& document, Agent agent, std::string_view label) {
  if (!document.is_object()) return fail(fmt::format("{} must be a JSON object", label));
  auto hooks = document.find("hooks");
  if (hooks == document.end()) return Edit::Unchanged;
  if (!hooks->is_object()) return fail(fmt::format("{}.hooks must be a JSON object", label));
  auto entries = hooks->find("PreToolUse");
  if (entries == hooks->end()) return Edit::Unchanged;
  if (!entries->is_array()) {
    return fail(fmt::format("{}.hooks.PreToolUse must be a JSON array", label));
  }
  auto edit = remove_owned_pre_tool_entries(*entries, agent, label);
  if (!edit) return edit;
  // The inner container is handled first, since dropping `PreToolUse` may be what empties `hooks`.
  // `entries` must not be used after this line, because the object it points into is rebuilt.
  if (entries->empty()) swap_remove(*hooks, "PreToolUse");
  if (hooks->empty()) swap_remove(document, "hooks");
  return edit;
}

// Only a root that is not an object is an error. A `hooks` or `PreToolUse` of the wrong type is
// reported as a missing hook, so a diagnosis still yields a message where a merge would fail.
tl::expected<std::vector<std::string>, Error> diagnose_pre_tool_use(const Json& document,
                                                                    const std::string& command,
                                                                    Agent agent,
                                                                    std::string_view label) {
  if (!document.is_object()) return fail(fmt::format("{} must be a JSON object", label));
  const Json* hooks = member(document, "hooks");
  const Json* list = hooks ? member(*hooks, "PreToolUse") : nullptr;
  if (!list || !list->is_array()) return std::vector<std::string>{"PreToolUse hook is missing"};
  std::vector<const Json*> own = own_pre_tool_hooks(*list, agent);
  if (own.empty()) return std::vector<std::string>{"Tessiva Kestrove PreToolUse hook is missing"};
  std::vector<std::string> messages;
  bool points_here = false;
  // One matching copy is enough. A current hook beside an old one therefore yields just the
  // duplicate message, while two old copies yield both messages.
  for (const Json* hook : own) points_here = points_here || *command_of(*hook) == command;
  if (!points_here) messages.emplace_back("hook does not point at the current binary");
  if (own.size() > 1)
    messages.emplace_back("duplicate Tessiva Kestrove PreToolUse hooks are installed");
  return messages;
}

namespace {

// For `beforeReadFile` the result ends in `hook cursor --event beforeReadFile`. Merge and diagnose
// both build the command here, so what one writes the other accepts.
std::string cursor_event_command(const std::string& command, std::string_view event) {
  return fmt::format("{} --event {}", command, event);
}

bool is_own_cursor(const Json& entry) { return is_own(entry, Agent::Cursor); }

// A missing flag or one that is not a boolean counts as false. The type is tested first because
// `get<bool>` throws on other types.
bool fails_closed(const Json& entry) {
  const Json* flag = member(entry, "failClosed");
  return flag && flag->is_boolean() && flag->get<bool>();
}

}  // namespace

// Handles the events one after another, so an error at a later event leaves the earlier ones
// already edited.
tl::expected<Edit, Error> merge_cursor_hooks(Json& document, const std::string& command) {
  if (!document.is_object()) return fail("Cursor hooks must be a JSON object");
  // An existing version is kept whatever its value. Adding one does not by itself set `Changed`.
  if (!document.contains("version")) document["version"] = 1;
  Json& hooks = object_field(document, "hooks", Json::object());
  if (!hooks.is_object()) return fail("Cursor hooks.hooks must be a JSON object");
  Edit edit = Edit::Unchanged;
  for (std::string_view event : cursor::kEventNames) {
    // Looked up afresh for each event, as adding a member to `hooks` may move the arrays already
    // there.
    Json& entries = object_field(hooks, std::string(event), Json::array());
    if (!entries.is_array()) {
      return fail(fmt::format("Cursor hooks.hooks.{} must be a JSON array", event));
    }
    std::string wanted = cursor_event_command(command, event);
    std::vector<const Json*> own;
    for (const Json& entry : entries) {
      if (is_own_cursor(entry)) own.push_back(&entry);
    }
    // A lone entry must have both the exact event command and `failClosed` true to stay as it is.
    // Otherwise all of ours are replaced by one entry after the others'.
    if (own.size() == 1 && *command_of(*own.front()) == wanted && fails_closed(*own.front())) {
      continue;
    }
    erase_own(entries, is_own_cursor);
    Json entry = Json::object();
    entry["command"] = std::move(wanted);
    entry["failClosed"] = true;
    entries.push_back(std::move(entry));
    edit = Edit::Changed;
  }
  return edit;
}

tl::expected<Edit, Error> remove_cursor_hooks(Json& document) {
  if (!document.is_object()) return fail("Cursor hooks must be a JSON object");
  auto hooks = document.find("hooks");
  if (hooks == document.end()) return Edit::Unchanged;
  if (!hooks->is_object()) return fail("Cursor hooks.hooks must be a JSON object");
  Edit edit = Edit::Unchanged;
  for (std::string_view event : cursor::kEventNames) {
    std::string name(event);
    auto entries = hooks->find(name);
    if (entries == hooks->end()) continue;
    if (!entries->is_array()) {
      return fail(fmt::format("Cursor hooks.hooks.{} must be a JSON array", event));
    }
    if (erase_own(*entries, is_own_cursor)) edit = Edit::Changed;
    // `swap_remove` rebuilds `hooks`, so the next round has to search by name again instead of
    // keeping an iterator.
    if (entries->empty()) swap_remove(*hooks, name);
  }
  if (hooks->empty()) swap_remove(document, "hooks");
  return edit;
}

// Messages come in the order of `kEventNames`, and an event can collect several. An event whose
// value is not an array is reported as missing.
tl::expected<std::vector<std::string>, Error> diagnose_cursor_hooks(const Json& document,
                                                                    const std::string& command) {
  if (!document.is_object()) return fail("Cursor hooks must be a JSON object");
  const Json* hooks = member(document, "hooks");
  std::vector<std::string> messages;
  for (std::string_view event : cursor::kEventNames) {
    const Json* entries = hooks ? member(*hooks, std::string(event).c_str()) : nullptr;
    std::vector<const Json*> own;
    if (entries && entries->is_array()) {
      for (const Json& entry : *entries) {
        if (is_own_cursor(entry)) own.push_back(&entry);
      }
    }
    if (own.empty()) {
      messages.push_back(fmt::format("{} hook is missing", event));
      continue;
    }
    std::string wanted = cursor_event_command(command, event);
    // The two flags combine differently: one copy with the wanted command is enough, but every
    // copy of ours must fail closed. An owned command without its `--event` part does not equal
    // `wanted` and is reported as not pointing here.
    bool points_here = false, all_fail_closed = true;
    for (const Json* entry : own) {
      points_here = points_here || *command_of(*entry) == wanted;
      all_fail_closed = all_fail_closed && fails_closed(*entry);
    }
    if (!points_here) {
      messages.push_back(fmt::format("{} hook does not point at the current binary", event));
    }
    if (!all_fail_closed) {
      messages.push_back(fmt::format("{} hook must set failClosed to true", event));
    }
    if (own.size() > 1) {
      messages.push_back(fmt::format("{} has duplicate Tessiva Kestrove hooks", event));
    }
  }
  return messages;
}

std::string encoded(const Json& document) {
  return kestrove_core::json::with_number_text(kestrove_core::json::to_pretty(document)) + "\n";
}

}  // namespace kestrove::install
