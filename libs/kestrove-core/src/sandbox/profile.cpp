/*
 * Builds the text of a macOS sandbox profile that denies reading and writing a list of credential
 * places and denies running two programs under /usr/bin. The list has two sources: a fixed table,
 * and those rules of the user's policy whose id carries one of two prefixes. denied_paths resolves
 * the home folder, joins both sources and sorts them, and seatbelt_profile_of writes one block for
 * each entry. A policy that fails to load does not stop the work: the fixed entries remain, and a
 * warning travels beside the text up to the caller.
 */
#include "kestrove_core/sandbox/profile.hpp"

#include <algorithm>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/context.hpp"
#include "kestrove_core/paths/files.hpp"
#include "kestrove_core/text/trim.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::sandbox {

namespace {

struct Builtin {
  std::string_view path;  // relative: under the home folder
  bool is_file;
};

constexpr Builtin kBuiltinDenied[] = {
    {".ssh", false},
    {"Library/Keychains", false},
    {"/Library/Keychains", false},
    {"/System/Library/Keychains", false},
    {".aws", false},
    {".config/gcloud", false},
    {".azure", false},
    {".kube", false},
    {".docker/config.json", true},
    {".oci", false},
    {"Library/Cookies", false},
    {"Library/Application Support/Google/Chrome", false},
    {"Library/Application Support/Firefox", false},
    {"Library/Application Support/BraveSoftware", false},
};

constexpr std::string_view kFolderPrefix = "user.protected.folder.";
constexpr std::string_view kFilePrefix = "user.protected.file.";

// Falls back to the text as given when the folder can't be resolved, so there is a home to build
// on either way.
std::string resolved_home(std::string_view home) {
  return paths::real_path(home).value_or(std::string(home));
}

// The head comes with its parenthesis still open; the last piece closes both it and the filter.
// Head "(deny process-exec", filter "literal" and path "/a" give (deny process-exec, then (literal
// "/a")) on the next line.
void append_block(std::string& out, std::string_view head, std::string_view filter,
                  std::string_view path) {
  out += head;
  out += "\n  (";
  out += filter;
  out += " \"";
  out += sb_escape(path);
  out += "\"))\n";
}

}  // namespace

// Keeps the order of the policy; sorting is left to denied_paths. An entry that can't be turned
// into one absolute path is dropped without a message.
std::vector<DeniedPath> protected_paths_of(const policy::loader::Policy& policy,
                                           std::string_view home) {
  // "~" and "$HOME" stand for the home folder; no other user's home is known here, so such
  // entries stay relative and are left out below.
  const paths::PathContext ctx(home, "");
  std::vector<DeniedPath> out;
  for (const auto& entry : policy.rules) {
    const auto& rule = entry.rule;
    bool folder_rule = rule.id.starts_with(kFolderPrefix);
    if (!folder_rule && !rule.id.starts_with(kFilePrefix)) continue;
    if (!rule.match.paths) continue;
    for (const std::string& raw : *rule.match.paths) {
      std::string_view trimmed = text::trim(raw);
      if (trimmed.empty()) continue;
      bool star = trimmed.find('*') != std::string_view::npos;
      if (star && !trimmed.ends_with("/**")) continue;
      std::string_view base = trimmed;
      while (base.ends_with("/**")) base.remove_suffix(3);
      if (base.empty() || base.find('*') != std::string_view::npos) continue;
      auto expanded = ctx.expand(base);
      // A path still relative would be taken against whatever folder the launcher runs in.
      if (!expanded || expanded->empty() || expanded->front() != '/') continue;
      // A path that can't be resolved, such as a folder not made yet, is kept in its expanded
      // form.
      std::string path = paths::real_path(*expanded).value_or(*expanded);
      bool is_file = !(trimmed.ends_with("/**") || folder_rule);
      bool seen = std::any_of(out.begin(), out.end(),
                              [&](const DeniedPath& d) { return paths::same_path(d.path, path); });
      if (!seen) out.push_back(DeniedPath{std::move(path), is_file});
    }
  }
  return out;
}

// A policy that does not load yields no paths and a warning, so the caller can still use its own
// entries.
DeniedPaths user_protected_denied_paths(std::string_view home) {
  policy::loader::Paths files = policy::loader::Paths::make(std::string(home), std::nullopt);
  auto policy = policy::loader::load(files);
  if (!policy) {
    return {{},
            "the protected folders and files of your policy are not in the sandbox profile: " +
                policy.error().to_string()};
  }
  return {protected_paths_of(*policy, home), std::nullopt};
}

DeniedPaths denied_paths(std::string_view home) {
  const std::string h = resolved_home(home);
  DeniedPaths out;
  for (const Builtin& b : kBuiltinDenied) {
    // The join keeps an entry with a leading slash as it is: "/Library/Keychains" does not land
    // under the home folder.
    out.paths.push_back(DeniedPath{paths::join(h, b.path), b.is_file});
  }
  DeniedPaths user = user_protected_denied_paths(h);
  out.paths.insert(out.paths.end(), user.paths.begin(), user.paths.end());
  out.warning = std::move(user.warning);
  // The sort is stable and the fixed entries were put in first, so for equal paths the fixed entry
  // comes before the user's. Both stay in the list.
  std::stable_sort(out.paths.begin(), out.paths.end(),
                   [](const DeniedPath& a, const DeniedPath& b) {
                     return paths::compare_paths(a.path, b.path) < 0;
                   });
  return out;
}

std::string seatbelt_profile_of(std::span<const DeniedPath> denied) {
  // In this profile language the last matching rule wins, so the general allow must come before
  // the denials.
  std::string out = "(version 1)\n(allow default)\n";
  for (const DeniedPath& d : denied) {
    // "subpath" covers a folder and everything below it, "literal" just the one path.
    append_block(out, "(deny file-read* file-write*", d.is_file ? "literal" : "subpath", d.path);
  }
  append_block(out, "(deny process-exec", "literal", "/usr/bin/security");
  append_block(out, "(deny process-exec", "literal", "/usr/bin/security-sysdelegate");
  return out;
}

Profile seatbelt_profile(std::string_view home) {
  DeniedPaths denied = denied_paths(home);
  return {seatbelt_profile_of(denied.paths), std::move(denied.warning)};
}

// Keeps a quote or backslash in a path from ending the quoted string early. Going byte by byte is
// fine, since in UTF-8 neither byte occurs inside a longer character.
std::string sb_escape(std::string_view path) {
  std::string out;
  for (char c : paths::display(path)) {
    if (c == '\\' || c == '"') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

// Compares the last part of the command, with case: "/usr/local/bin/claude" matches, "Claude" does
// not. When there is no such part, as in "/usr/bin/claude/..", or it is not UTF-8, the whole
// command is compared.
bool is_sandboxed_cli(std::string_view command) {
  auto name = paths::file_name(command);
  std::string_view n = name && text::is_utf8(*name) ? *name : command;
  return std::find(kSandboxedCliNames.begin(), kSandboxedCliNames.end(), n) !=
         kSandboxedCliNames.end();
}

std::string fail_closed_message(std::string_view name) {
  return "Refusing to start `" + std::string(name) +
         "` without sandbox-exec. Use hooks-only protection (Partly protected) on this Mac.";
}

}  // namespace kestrove_core::sandbox
