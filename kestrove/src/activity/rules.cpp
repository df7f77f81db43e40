/*
 * Adds and removes deny rules for locked paths and blocked commands in the user's policy file. An
 * operation derives a rule id from the path or command key, fills a YAML template with quoted
 * texts, and hands the tree to `edit_policy`, which reads, changes, writes and reloads the file
 * under one lock. The id depends on nothing but the path or key, so a repeated lock or block
 * replaces its own earlier rule, and unlock or unblock finds it again. The lasting state is on
 * disk: the policy file, the immutable flag and the command watches.
 */
#include "activity/rules.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "activity/alerts.hpp"
#include "activity/quote.hpp"
#include "common/folder_error.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/paths/glob.hpp"
#include "kestrove_core/policy/loader.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"
#include "kestrove_core/yaml/emitter.hpp"
#include "kestrove_ipc/always_allow.hpp"
#include "kestrove_ml/hash.hpp"
#include "kestrove_platform/file_flags.hpp"
#include "kestrove_platform/own_folder.hpp"

namespace kestrove::activity {

namespace {

namespace paths = kestrove_core::paths;
namespace yaml = kestrove_core::yaml;
namespace loader = kestrove_core::policy::loader;

// Counted in bytes, which are all ASCII by the time it is applied. The value is part of the rule
// ids: with another limit, long paths would get new ids and unlock would no longer find the rules
// already saved.
constexpr std::size_t kSlugTail = 40;

void emit_into(yaml::Emitter& out, const YamlNode& node) {
  switch (node.kind) {
    case yaml::Kind::Scalar:
      // A string and a plain scalar take different emitter calls, so the string "1" is not handed
      // over as if it were the integer 1. A null with no text, as in `key:`, becomes the word
      // null.
      if (node.type == yaml::ScalarType::String) {
        out.text(node.text);
      } else if (node.type == yaml::ScalarType::Null && node.text.empty()) {
        out.plain("null");
      } else {
        out.plain(node.text);
      }
      break;
    case yaml::Kind::Sequence:
      out.begin_sequence();
      for (const auto& child : node.children) emit_into(out, child);
      out.end_sequence();
      break;
    case yaml::Kind::Mapping:
      out.begin_mapping();
      for (const auto& child : node.children) emit_into(out, child);
      out.end_mapping();
      break;
  }
}

// Accepts null, so the result of `find` can be passed straight in when the key may be absent.
bool is_string(const YamlNode* node) {
  return node && node->kind == yaml::Kind::Scalar && node->type == yaml::ScalarType::String;
}

std::string parent_of(const std::string& path) {
  return std::filesystem::path(path).parent_path().string();
}

YamlNode read_template(const std::string& text) {
  // Every filled-in text is a JSON string literal, so the template always reads.
  auto doc = yaml::parse(text);
  return YamlNode::from(yaml::Value(*doc));
}

// A path that cannot be resolved, such as one whose file was deleted, is kept as given. This lets
// `unlock` still work out the id of a rule for a file that is gone.
std::string canonical_or_given(const std::string& file) {
  return paths::real_path(file).value_or(file);
}

}  // namespace

// Copies the whole tree by recursion, so the result owns its texts and does not depend on the
// parsed document afterwards.
YamlNode YamlNode::from(const yaml::Value& value) {
  YamlNode node;
  node.kind = value.kind();
  if (value.is_scalar()) {
    node.type = value.type();
    node.text = std::string(value.text());
    return node;
  }
  // A mapping needs two nodes for each entry: three entries make six children, with keys at 0, 2
  // and 4 and their values right after them.
  node.children.reserve(value.size() * (value.is_mapping() ? 2 : 1));
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value.is_mapping()) {
      node.children.push_back(from(value.key(i)));
      node.children.push_back(from(value.value(i)));
    } else {
      node.children.push_back(from(value.item(i)));
    }
  }
  return node;
}

YamlNode YamlNode::string(std::string text) {
  YamlNode node;
  node.text = std::move(text);
  return node;
}

YamlNode* YamlNode::find(std::string_view key) {
  // The cast removes only the const added in this same expression; the node itself is not const
  // here.
  return const_cast<YamlNode*>(static_cast<const YamlNode*>(this)->find(key));
}

const YamlNode* YamlNode::find(std::string_view key) const {
  if (kind != yaml::Kind::Mapping) return nullptr;
  // Keys are compared by their scalar text and the first match wins. The pointer returned leads
  // into `children`, so adding to that vector can make it dangle.
  for (std::size_t i = 0; i + 1 < children.size(); i += 2) {
    if (children[i].kind == yaml::Kind::Scalar && children[i].text == key) return &children[i + 1];
  }
  return nullptr;
}

tl::expected<std::string, ErrorChain> emit(const YamlNode& node) {
  yaml::Emitter out;
  emit_into(out, node);
  auto text = out.finish();
  if (!text) return tl::unexpected(ErrorChain::text(text.error().to_string()));
  // Checked here so that no caller can write text that `edit_policy` would refuse to read at the
  // next edit.
  if (!kestrove_core::text::is_utf8(*text)) {
    return tl::unexpected(ErrorChain::text("the YAML writer's output is not UTF-8"));
  }
  return std::move(*text);
}

std::string policy_path(const std::string& home) {
  return loader::Paths::make(home, std::nullopt).user.value();
}

tl::expected<void, ErrorChain> edit_policy(const std::string& home, const std::string& id,
                                           const std::optional<YamlNode>& rule) {
  const std::string path = policy_path(home);
  // The lock file lives beside the policy file, so its folder is made before the read.
  if (auto made = kestrove_platform::make_own_folder(parent_of(path)); !made) {
    return tl::unexpected(folder_error(made.error()));
  }
  // `held` keeps the lock until the function returns, so the reload and the putting back at the
  // end are covered as well as the read and the write.
  auto held = kestrove_ipc::always_allow::lock_for_edit(path);
  if (!held) return tl::unexpected(ErrorChain::text(held.error().to_string()));

  constexpr const char* kUnreadable = "your policy file could not be read";
  auto before = paths::read_regular_file(path, paths::kSettingsMaxBytes);
  // A missing file is the one read error that does not end the edit: it leads to a new document.
  // Any other error must stop here, or an unreadable policy would be replaced by a nearly empty
  // one.
  bool was_missing = !before && before.error() == std::errc::no_such_file_or_directory;
  if (!before && before.error() == std::errc::file_too_large) {
    return tl::unexpected(ErrorChain::text(fmt::format(
        "{} is larger than 4 MiB, the most a policy file may hold", paths::display(path))));
  }
  if (!before && !was_missing) {
    return tl::unexpected(ErrorChain::system(before.error()).context(kUnreadable));
  }
  if (before) {
    if (auto bad = kestrove_core::text::describe_invalid_utf8(*before)) {
      return tl::unexpected(ErrorChain{{kUnreadable, *bad}});
    }
  }

  YamlNode document;
  // A missing or blank file starts as `version: 1`. For a blank file `was_missing` stays false, so
  // after a failed load its old bytes are written back instead of the file being removed.
  if (!before || kestrove_core::text::trim(*before).empty()) {
    document.kind = yaml::Kind::Mapping;
    document.children.push_back(YamlNode::string("version"));
    YamlNode one;
    one.type = yaml::ScalarType::Int;
    one.text = "1";
    document.children.push_back(std::move(one));
  } else {
    auto parsed = yaml::parse(*before);
    if (!parsed) return tl::unexpected(ErrorChain{{kUnreadable, parsed.error().to_string()}});
    document = YamlNode::from(yaml::Value(*parsed));
  }
  if (document.kind != yaml::Kind::Mapping) {
    return tl::unexpected(ErrorChain::text("your policy file is not a list of settings"));
  }
  // `rules` points into `document.children`. When the key is absent, the pointer is taken after
  // both additions, since either could move the nodes; nothing may be added to `document` itself
  // after this.
  YamlNode* rules = document.find("rules");
  if (!rules) {
    document.children.push_back(YamlNode::string("rules"));
    YamlNode empty;
    empty.kind = yaml::Kind::Sequence;
    document.children.push_back(std::move(empty));
    rules = &document.children.back();
  }
  if (rules->kind != yaml::Kind::Sequence) {
    return tl::unexpected(ErrorChain::text("`rules` in your policy file is not a list"));
  }
  // Removing before appending leaves one rule for the id, in last place. A rule whose id is
  // missing or is not a string is kept. With no `rule` given this is a plain removal, and an id
  // that is not found still leads to a rewrite.
  std::erase_if(rules->children, [&](const YamlNode& r) {
    const YamlNode* rule_id = r.find("id");
    return is_string(rule_id) && rule_id->text == id;
  });
  if (rule) rules->children.push_back(*rule);

  // The tree has no place for comments or spacing, so the saved text carries the values and their
  // order only. `before` keeps the original bytes for putting back.
  auto text = emit(document);
  if (!text) return tl::unexpected(text.error());
  if (auto written = paths::replace_file(path, *text); !written) {
    return tl::unexpected(ErrorChain::system(written.error()));
  }

  // The loader reads from disk, so the new text has to be written before it can be tried. All
  // layers are loaded together, which means a broken remote layer refuses the edit even when the
  // user's file is fine.
  auto loaded = loader::load(loader::Paths::make(home, std::nullopt));
  if (loaded) return {};
  // Put back what was there; a failure here leaves the new text, which is all that can be done.
  if (was_missing) {
    std::remove(path.c_str());
  } else {
    (void)paths::replace_file(path, *before);
  }
  return tl::unexpected(
      ErrorChain::text(fmt::format("the rule was not saved: {}", loaded.error().to_string())));
}

std::string slug(std::string_view text) {
  // Every byte of a non-ASCII character is neither a letter nor a digit, so each such
  // character (and each byte of text that is not UTF-8) gives one hyphen.
  std::string readable;
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
      readable += c;
    } else if (c >= 'A' && c <= 'Z') {
      // Folding case makes `/A` and `/a` share a tail; the hash of the untouched text still tells
      // them apart.
      readable += static_cast<char>(c - 'A' + 'a');
    } else if (readable.empty() || readable.back() != '-') {
      readable += '-';
    }
  }
  auto trim_hyphens = [](std::string_view s) {
    while (!s.empty() && s.front() == '-') s.remove_prefix(1);
    while (!s.empty() && s.back() == '-') s.remove_suffix(1);
    return s;
  };
  std::string_view tail = trim_hyphens(readable);
  // The cut can land on a hyphen, hence the second trim. With 39 x, a hyphen and 39 b, 79
  // characters in all, the last 40 are the hyphen and the b's, and 39 remain.
  if (tail.size() > kSlugTail) tail = trim_hyphens(tail.substr(tail.size() - kSlugTail));
  // Taken over `text` and not over the tail, so texts with no letter or digit still get their own
  // slug: `***` gives an empty tail, then "-" and its hash.
  std::string hash = kestrove_ml::hash::sha256_bytes(text).substr(0, 8);
  return fmt::format("{}-{}", tail, hash);
}

std::string lock_rule_id(const std::string& path) {
  return std::string(kLockIdPrefix) + slug(paths::display(path));
}

std::string block_rule_id(const std::string& key) {
  return std::string(kBlockIdPrefix) + slug(key);
}

std::string literal(std::string_view text) {
  std::string out;
  for (char c : text) {
    // The characters are dropped and not escaped, so different texts can give the same result:
    // `a*b` and `ab` both give `ab`. The rule templates use `paths::glob::escape` instead, which
    // keeps them.
    if (std::string_view("*?[]{}\\").find(c) == std::string_view::npos) out += c;
  }
  return out;
}

YamlNode lock_rule(const std::string& path_text, bool folder) {
  // `path_text` must already be in its displayed form. `lock_rule_id` applies `paths::display`
  // before the slug, and the two ids have to be equal for a later unlock to find this rule.
  std::string id = std::string(kLockIdPrefix) + slug(path_text);
  std::string description = std::string(kLockDescriptionPrefix) + path_text;
  // The path is a glob in the rule: its own *, ?, [, {, \ must match only themselves.
  const std::string escaped = paths::glob::escape(path_text);
  // The order matters: glob escaping first, YAML quoting last. The YAML reader undoes the quoting
  // and leaves the escaped glob for the matcher.
  std::string listed = fmt::format("    - {}\n", yaml_str(escaped));
  if (folder) {
    const std::string below = escaped.ends_with('/') ? escaped + "**" : escaped + "/**";
    listed += fmt::format("    - {}\n", yaml_str(below));
  }
  std::string message = fmt::format(
      "Blocked by Tessiva Kestrove: the user locked {}{}, so it may not be changed, moved or "
      "deleted. Do not retry; ask the user.",
      path_text, folder ? " and everything inside it" : "");
  return read_template(fmt::format(
      "id: {}\ndescription: {}\nseverity: critical\ndecision: deny\nmatch:\n  paths:\n{}"
      "agent_message: {}\n",
      yaml_str(id), yaml_str(description), listed, yaml_str(message)));
}

YamlNode block_rule(const std::string& key) {
  std::string description = std::string(kBlockDescriptionPrefix) + key;
  std::string message = fmt::format(
      "Blocked by Tessiva Kestrove: the user blocked `{}`. Do not retry; ask the user.", key);
  // The key is matched as a command (its program, and its first argument when it has one),
  // never as a piece of text: blocking `rm` must not block `npm run format` or `git rm`.
  const std::size_t space = key.find(' ');
  // For `git push` the program is `git` and the rest becomes the `args_all` entry `push`. For `rm`
  // there is no space, `substr` takes the whole key, and no argument is asked for.
  std::string match =
      fmt::format("  program:\n    - {}\n", yaml_str(paths::glob::escape(key.substr(0, space))));
  if (space != std::string::npos) {
    match += fmt::format("  args_all:\n    - {}\n",
                         yaml_str(paths::glob::escape(key.substr(space + 1))));
  }
  return read_template(fmt::format(
      "id: {}\ndescription: {}\nseverity: high\ndecision: deny\nmatch:\n{}agent_message: {}\n",
      yaml_str(block_rule_id(key)), yaml_str(description), match, yaml_str(message)));
}

tl::expected<void, ErrorChain> set_immutable(const std::string& path, bool on) {
  struct stat st {};
  // `lstat` looks at the path itself, so a symbolic link whose target is gone still counts as
  // being there.
  if (::lstat(path.c_str(), &st) != 0) {
    return tl::unexpected(
        ErrorChain::system(errno).context(fmt::format("{} is not there", paths::display(path))));
  }
  if (auto set = kestrove_platform::set_user_immutable(path, on); !set) {
    return tl::unexpected(
        ErrorChain::text(fmt::format("could not {} {}: {}", on ? "lock" : "unlock",
                                     paths::display(path), set.error().message())));
  }
  return {};
}

namespace {

// The errors that mean this user may not set the flag here, as opposed to a path that is gone.
bool flag_out_of_reach(const std::error_code& error) {
  // These errors let `lock` go on with the rule alone. Any other, such as an I/O error, stops it
  // before a rule is written.
  return error == std::errc::operation_not_permitted || error == std::errc::not_supported ||
         error == std::errc::inappropriate_io_control_operation ||
         error == std::errc::permission_denied;
}

// Calls `each(rule)` for every rule of the user policy file; nothing when it cannot be read.
template <typename Each>
void each_user_rule(const std::string& home, Each each) {
  // Reads without the edit lock, since nothing is changed here and `edit_policy` reads again under
  // the lock. An unreadable file looks like one with no rules: `has_user_rule` answers false and
  // `rule_descriptions` is empty.
  auto text = paths::read_regular_file(policy_path(home), paths::kSettingsMaxBytes);
  if (!text) return;
  auto parsed = yaml::parse(*text);
  if (!parsed) return;
  YamlNode document = YamlNode::from(yaml::Value(*parsed));
  const YamlNode* rules = document.find("rules");
  if (!rules || rules->kind != yaml::Kind::Sequence) return;
  for (const auto& rule : rules->children) each(rule);
}

bool has_user_rule(const std::string& home, const std::string& wanted) {
  bool found = false;
  each_user_rule(home, [&](const YamlNode& rule) {
    const YamlNode* id = rule.find("id");
    found = found || (is_string(id) && id->text == wanted);
  });
  return found;
}

}  // namespace

tl::expected<bool, ErrorChain> lock(const std::string& home, const std::string& file) {
  if (auto full = require_full_path(file); !full) return tl::unexpected(full.error());
  std::string path = canonical_or_given(file);
  struct stat st {};
  // Looked up before anything is changed, so a missing path leaves neither a flag nor a rule.
  if (::lstat(path.c_str(), &st) != 0) {
    return tl::unexpected(
        ErrorChain::system(errno).context(fmt::format("{} is not there", paths::display(path))));
  }
  // Where the system keeps the flag only for an administrator (Linux gives it to root alone),
  // the rule still stops every AI app; the caller says that this is all the lock does.
  bool flagged = false;
  if (auto set = kestrove_platform::set_user_immutable(path, true); set) {
    flagged = true;
  } else if (!flag_out_of_reach(set.error())) {
    return tl::unexpected(ErrorChain::text(
        fmt::format("could not lock {}: {}", paths::display(path), set.error().message())));
  }
  // `st` is filled again, this time following links. If this call fails, the path is treated as a
  // plain file and the rule names only the path itself.
  const bool folder = ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
  auto edited = edit_policy(home, lock_rule_id(path), lock_rule(paths::display(path), folder));
  if (!edited) {
    // Without a saved rule the flag must not stay behind. A failure to clear it is dropped, and
    // the caller gets the error of the edit.
    if (flagged) (void)set_immutable(path, false);
    return tl::unexpected(edited.error());
  }
  return flagged;
}

tl::expected<void, ErrorChain> unlock(const std::string& home, const std::string& file) {
  if (auto full = require_full_path(file); !full) return full;
  std::string path = canonical_or_given(file);
  struct stat st {};
  // A missing file is not an error here: the flag check is skipped and the rule alone decides
  // whether there is something to unlock.
  const bool exists = ::stat(path.c_str(), &st) == 0;
  bool flagged = false;
  if (exists) {
    auto flag = kestrove_platform::user_immutable(path);
    // A flag that cannot be read counts as not set.
    flagged = flag && *flag;
  }
  // Saying "done" for a file that was never locked would hide a mistyped path.
  if (!flagged && !has_user_rule(home, lock_rule_id(path))) {
    return tl::unexpected(ErrorChain::text(
        fmt::format("{} is not locked; nothing was changed", paths::display(path))));
  }
  if (flagged) {
    // Cleared before the rule goes. If this fails, the rule is still in place, so the path stays
    // listed as locked and unlock can be tried again.
    if (auto cleared = set_immutable(path, false); !cleared) return cleared;
  }
  return edit_policy(home, lock_rule_id(path), std::nullopt);
}

tl::expected<std::string, ErrorChain> block(const std::string& home, const std::string& command) {
  // Commands that reduce to the same key share one rule. `unblock` must build the key in the same
  // way, `display` included, or its id would differ.
  std::string key = paths::display(command_key(command));
  if (key.empty()) return tl::unexpected(ErrorChain::text("nothing to block"));
  if (auto edited = edit_policy(home, block_rule_id(key), block_rule(key)); !edited) {
    return tl::unexpected(edited.error());
  }
  // Comes after the edit, so a refused rule leaves no watch behind. The watch gets the full
  // command, not the key, and `unblock` passes its own full command in the same way.
  if (auto watched = alert(home, "command", command); !watched) {
    return tl::unexpected(watched.error());
  }
  return key;
}

tl::expected<void, ErrorChain> unblock(const std::string& home, const std::string& command) {
  std::string key = paths::display(command_key(command));
  // Only what `block` wrote can be taken back here; rules of the built-in policy or the
  // person's own stay, and saying "done" would claim otherwise.
  if (key.empty() || !has_user_rule(home, block_rule_id(key))) {
    return tl::unexpected(ErrorChain::text(fmt::format(
        "{} is not on your block list (`kestrove activity list` shows it); nothing was changed",
        key.empty() ? "that command" : "`" + key + "`")));
  }
  // The rule goes first: when the edit fails, the watches have not been touched.
  if (auto edited = edit_policy(home, block_rule_id(key), std::nullopt); !edited) return edited;
  auto removed = remove_watches(home, "command", command);
  if (!removed) return tl::unexpected(removed.error());
  return {};
}

std::set<std::string> rule_descriptions(const std::string& home, std::string_view id_prefix,
                                        std::string_view description_prefix) {
  std::set<std::string> out;
  each_user_rule(home, [&](const YamlNode& rule) {
    const YamlNode* id = rule.find("id");
    const YamlNode* description = rule.find("description");
    if (!is_string(id) || !is_string(description)) return;
    // Both prefixes must match, as the id says which kind of rule it is and the description holds
    // the name: "Blocked command: git push" gives `git push`. The set sorts the names and merges
    // equal ones.
    if (!id->text.starts_with(id_prefix)) return;
    if (!description->text.starts_with(description_prefix)) return;
    out.insert(description->text.substr(description_prefix.size()));
  });
  return out;
}

}  // namespace kestrove::activity
