#pragma once
// Lock and block rules: deny rules written into the user's policy file (and, for a lock, the
// file's user-immutable flag; for a block, a command watch). Every change goes through
// `edit_policy`, which keeps it only when the whole policy still loads.

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

#include "common/error_chain.hpp"
#include "kestrove_core/yaml/reader.hpp"

namespace kestrove::activity {

// A YAML value that can be changed: a copy of a parsed document's tree (aliases expanded),
// written back by the YAML emitter with the same scalar types and the same order.
struct YamlNode {
  kestrove_core::yaml::Kind kind = kestrove_core::yaml::Kind::Scalar;
  kestrove_core::yaml::ScalarType type = kestrove_core::yaml::ScalarType::String;
  std::string text;                // a scalar's text
  std::vector<YamlNode> children;  // sequence items; mapping keys and values alternating

  static YamlNode from(const kestrove_core::yaml::Value& value);
  static YamlNode string(std::string text);
  // The value of the first entry whose key is the string `key` (mappings only).
  YamlNode* find(std::string_view key);
  const YamlNode* find(std::string_view key) const;
};

// The document as block-style YAML text.
tl::expected<std::string, ErrorChain> emit(const YamlNode& node);

// `.config/tessiva/kestrove/policy.yaml` under `home`: the user layer of the policy.
std::string policy_path(const std::string& home);

// Removes every rule whose `id` is `id` from the user policy file and appends `rule` when
// given. The result is kept only when the whole policy (built-in, remote and user layers)
// loads; otherwise the file is put back as it was. The edit holds the lock that the daemon's
// always-allow writer takes, so neither loses the other's edit.
tl::expected<void, ErrorChain> edit_policy(const std::string& home, const std::string& id,
                                           const std::optional<YamlNode>& rule);

// A short readable tail of `text` (lower-case letters and digits, other runs made one "-", at
// most 40 characters) and "-" and the first 8 hex digits of the text's SHA-256.
std::string slug(std::string_view text);
// "user.protected.file.{slug of the path}"
std::string lock_rule_id(const std::string& path);
// "user.blocked.command.{slug of the key}"
std::string block_rule_id(const std::string& key);
// `text` without the glob characters * ? [ ] { } and the backslash.
std::string literal(std::string_view text);

// The rule templates, filled and read back. The lock rule of a folder also names everything
// below it.
YamlNode lock_rule(const std::string& path_text, bool folder = false);
YamlNode block_rule(const std::string& key);

// Sets or clears the user-immutable flag of `path` itself: "{path} is not there" when it
// cannot be found, "could not lock {path}: {reason}" (or unlock) when the flag cannot be set.
tl::expected<void, ErrorChain> set_immutable(const std::string& path, bool on);

// Both refuse a `file` that is not a full path (`require_full_path`).
// Lock: the flag, then the deny rule for the canonical path (the flag is cleared again when the
// rule cannot be saved). A folder is locked with everything inside it: its rule covers every
// path below it (the flag is set on the folder itself, which keeps names from being added or
// removed there). Where this user may not set the flag (Linux keeps it for root), the rule alone
// is written and the result is false; true when the flag is set too. Unlock: the flag cleared
// when it is set, then the rule removed.
tl::expected<bool, ErrorChain> lock(const std::string& home, const std::string& file);
tl::expected<void, ErrorChain> unlock(const std::string& home, const std::string& file);

// Block: the deny rule for the command's key and a command watch; returns the key ("nothing to
// block" when the command has none). Unblock: removes both; a command with no block rule of
// ours is refused ("… is not on your block list …") and nothing changes. Unlock likewise
// refuses a file with neither a lock rule nor the flag ("… is not locked …").
tl::expected<std::string, ErrorChain> block(const std::string& home, const std::string& command);
tl::expected<void, ErrorChain> unblock(const std::string& home, const std::string& command);

// The descriptions (with `description_prefix` cut off) of the user rules whose id starts with
// `id_prefix` and whose description starts with `description_prefix`, sorted. The locked
// files: "user.protected.file." and "Locked file "; the blocked commands:
// "user.blocked.command." and "Blocked command: ". Empty when the file cannot be read.
std::set<std::string> rule_descriptions(const std::string& home, std::string_view id_prefix,
                                        std::string_view description_prefix);

inline constexpr std::string_view kLockIdPrefix = "user.protected.file.";
inline constexpr std::string_view kLockDescriptionPrefix = "Locked file ";
inline constexpr std::string_view kBlockIdPrefix = "user.blocked.command.";
inline constexpr std::string_view kBlockDescriptionPrefix = "Blocked command: ";

}  // namespace kestrove::activity
