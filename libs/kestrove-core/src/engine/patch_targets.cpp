/*
 * Works out which files a git apply command would change. git_apply reads a parsed command into an
 * ApplyCall, or gives nothing when the command is no apply that writes the work tree.
 * patch_targets then walks the text of a patch line by line and places the paths it finds by that
 * call's strip count, directory and unsafe_paths. Neither function opens a file: the names in
 * call.patches are only listed, and the patch text comes from the caller.
 */
#include "kestrove_core/engine/patch_targets.hpp"

#include <algorithm>
#include <charconv>
#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/context.hpp"

namespace kestrove_core::engine::patch {

namespace {

// The whole text must be digits. For "2x" from_chars still stores 2 before the end check fails, so
// `out` counts only when the result is true.
bool number(std::string_view t, std::size_t& out) {
  const auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
  return ec == std::errc() && end == t.data() + t.size();
}

// A path of a "---" or "+++" line: its quotes and trailing time stamp dropped.
std::string_view header_path(std::string_view t) {
  // The stamp goes first, since the closing quote is the last character only once the tab and what
  // follows are cut.
  const std::size_t tab = t.find('\t');
  if (tab != std::string_view::npos) t = t.substr(0, tab);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  return t;
}

}  // namespace

std::optional<ApplyCall> git_apply(const shell::SimpleCommand& command) {
  if (command.program.text != "git") return std::nullopt;
  const std::vector<shell::Word>& args = command.args;
  ApplyCall call;
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view t = args[i].text;
    if (t.size() < 2 || t.front() != '-') break;
    if (t == "-C" && i + 1 < args.size()) {
      // Joined to the folder so far, so a second -C is taken relative to the first.
      call.folder = paths::join(call.folder, args[++i].text);
    } else if (t == "-c" || t == "--git-dir" || t == "--work-tree" || t == "--namespace") {
      // Steps over the option's value, which would otherwise be taken for the subcommand.
      ++i;
    }
  }
  if (i >= args.size() || args[i].text != "apply") return std::nullopt;
  bool only_reports = false;
  bool applies = false;
  bool operands = false;
  for (++i; i < args.size(); ++i) {
    const std::string_view t = args[i].text;
    if (operands || t == "-" || !t.starts_with("-")) {
      // "-" is standard input, so it leaves no name; `patches` stays empty for "git apply -".
      if (t != "-") call.patches.emplace_back(t);
      continue;
    }
    if (t == "--") {
      operands = true;
    } else if (t == "--stat" || t == "--numstat" || t == "--summary" || t == "--check") {
      only_reports = true;
    } else if (t == "--apply") {
      applies = true;
    } else if (t == "--cached") {
      return std::nullopt;  // the index alone changes
    } else if (t == "--unsafe-paths") {
      call.unsafe_paths = true;
    } else if (t.starts_with("--directory=")) {
      call.directory = t.substr(12);
    } else if (t == "--directory" && i + 1 < args.size()) {
      call.directory = args[++i].text;
    } else if (t.starts_with("-p")) {
      std::size_t n = 0;
      // "-p2" carries its number; a bare "-p" consumes the next word. Text that is no number
      // leaves `strip` as it was.
      if (t.size() > 2 ? number(t.substr(2), n)
                       : i + 1 < args.size() && number(args[++i].text, n)) {
        call.strip = n;
      }
    } else if (t == "--exclude" || t == "--include" || t == "-C" || t == "--whitespace" ||
               t == "--build-fake-ancestor") {
      ++i;
    }
  }
  if (only_reports && !applies) return std::nullopt;
  return call;
}

std::vector<std::string> patch_targets(std::string_view patch, const ApplyCall& call) {
  std::vector<std::string> out;
  const auto add = [&](std::string_view path, bool stripped) {
    if (path.empty() || path == "/dev/null") return;
    if (stripped) {
      // With strip 2, "a/src/x.c" becomes "x.c", while "a/gone" has a single slash and is dropped.
      for (std::size_t n = 0; n < call.strip; ++n) {
        const std::size_t slash = path.find('/');
        if (slash == std::string_view::npos) return;  // git skips a path it cannot strip
        path.remove_prefix(slash + 1);
      }
      if (path.empty()) return;  // "b/" names no file once stripped
    }
    std::string target =
        call.directory.empty() ? std::string(path) : paths::join(call.directory, path);
    if (!call.unsafe_paths) {
      // Outside the work tree: git refuses the whole patch rather than write there.
      const std::string normal = paths::lexical_normalize(target);
      if (target.starts_with("/") || normal == ".." || normal.starts_with("../") ||
          target.find("/../") != std::string::npos || target.starts_with("../")) {
        return;
      }
    }
    // The "---" and "+++" lines of an edit usually name one file; it is listed once, in order of
    // first sight.
    if (std::find(out.begin(), out.end(), target) == out.end()) out.push_back(std::move(target));
  };
  while (!patch.empty()) {
    const std::size_t nl = patch.find('\n');
    std::string_view line = patch.substr(0, nl);
    if (line.ends_with("\r")) line.remove_suffix(1);
    if (line.starts_with("--- ") || line.starts_with("+++ ")) {
      add(header_path(line.substr(4)), true);
    } else if (line.starts_with("rename to ") || line.starts_with("copy to ")) {
      // These lines carry no "a/" or "b/" prefix, so stripping would eat a real folder.
      add(line.substr(line.find(" to ") + 4), false);
    }
    // npos + 1 wraps to 0, so without this break a last line with no line end would be read
    // forever.
    if (nl == std::string_view::npos) break;
    patch.remove_prefix(nl + 1);
  }
  return out;
}

}  // namespace kestrove_core::engine::patch
