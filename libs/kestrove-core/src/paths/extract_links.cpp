/*
 * Turns the operands of an `ln` command into links, then walks a command's paths with those links
 * laid over the real file system. links_made works on the words alone and keeps places and targets
 * as text; follow_made_links expands that text through the PathContext and keys each link by its
 * resolved place. Both its passes share one walk, which looks up a made link before asking the
 * context. Links have to be in the order they are made, since a later one can be placed through an
 * earlier one.
 */
#include "paths/extract_links.hpp"

#include <optional>
#include <unordered_map>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/resolve.hpp"
#include "paths/copy_args.hpp"

namespace kestrove_core::paths::extract {

namespace {

// The link an entry of `into` gets for `source`: the folder's entry named after it.
std::optional<std::string> made_link_in(std::string_view into, std::string_view source) {
  auto name = file_name(source);
  if (!name) return std::nullopt;
  return join(into, *name);
}

struct PlacedLink {
  Entry entry;
  std::size_t index = 0;  // of the link in the list
};

// `text` as the kernel walks it, the made links among `placed` (those `usable` allows)
// counted as links; `used` tells whether the walk met one.
tl::expected<std::string, PathError> walk_with_made(
    const PathContext& ctx, std::string_view text,
    const std::unordered_map<std::string, PlacedLink>& placed,
    const std::function<bool(std::size_t)>& usable, bool& used) {
  auto expanded = ctx.expand(text);
  if (!expanded) return tl::unexpected(expanded.error());
  return resolve_path(join(ctx.cwd(), *expanded), [&](const std::string& path) {
    // A made link hides whatever the context has at the same place; `used` is only ever set here,
    // so the caller has to clear it before each walk.
    if (auto it = placed.find(path); it != placed.end() && usable(it->second.index)) {
      used = true;
      return it->second.entry;
    }
    return ctx.entry(path);
  });
}

}  // namespace

std::vector<MadeLink> links_made(const shell::SimpleCommand& command, const Folder& folder,
                                 const std::function<bool(std::string_view)>& is_folder) {
  const std::vector<std::string_view> args = command.arg_texts();
  const CopyArgs parsed = copy_args(args, false);
  const bool symbolic = has_option(args, "s", "tS", {"symbolic"});
  // `ln -r` and hard links name their file from the folder ln runs in.
  const bool from_link_folder = symbolic && !has_option(args, "r", "tS", {"relative"});
  const bool no_target_folder = has_option(args, "T", "tS", {"no-target-directory"});
  const std::vector<std::string_view>& pos = parsed.operands;
  std::vector<std::pair<std::string, std::string_view>> made;  // where, to what
  if (parsed.target) {
    for (std::string_view source : pos) {
      if (auto at = made_link_in(*parsed.target, source)) made.emplace_back(*at, source);
    }
  } else if (pos.size() == 1) {
    if (auto at = made_link_in(".", pos[0])) made.emplace_back(*at, pos[0]);
  } else if (!pos.empty()) {
    const std::string_view dest = pos.back();
    // More than two operands make the last one a folder without asking; with two, a trailing slash
    // or `is_folder`, which may be empty, decides. With d a folder, `ln -s ~/.ssh d` makes d/.ssh,
    // otherwise d itself.
    const bool into = !no_target_folder &&
                      (pos.size() > 2 || dest.ends_with('/') || (is_folder && is_folder(dest)));
    for (std::size_t i = 0; i + 1 < pos.size(); ++i) {
      if (!into) {
        made.emplace_back(std::string(dest), pos[i]);
      } else if (auto at = made_link_in(dest, pos[i])) {
        made.emplace_back(*at, pos[i]);
      }
    }
  }
  std::vector<MadeLink> out;
  for (auto& [at, target] : made) {
    // own_first and own_end stay 0 here, an empty range that excludes no path until it is filled
    // in.
    MadeLink link;
    link.at = in_folder(folder, at);
    link.target = from_link_folder ? std::string(target) : in_folder(folder, target);
    link.from_link_folder = from_link_folder;
    out.push_back(std::move(link));
  }
  return out;
}

void follow_made_links(const std::vector<MadeLink>& links, const PathContext& ctx,
                       std::vector<ExtractedPath>& paths) {
  // Each link is placed where the walk through those made before it puts its folder.
  std::unordered_map<std::string, PlacedLink> placed;
  for (std::size_t i = 0; i < links.size(); ++i) {
    const MadeLink& link = links[i];
    std::string_view at = link.at;
    while (at.size() > 1 && at.ends_with('/')) at.remove_suffix(1);
    const auto name = file_name(at);
    if (!name) continue;
    const std::size_t slash = at.rfind('/');
    // The slash stays in the parent, so "/k" gives "/" and not an empty text. Only the parent is
    // walked: the last name is the link being made and must not be followed.
    const std::string_view parent =
        slash == std::string_view::npos ? std::string_view(".") : at.substr(0, slash + 1);
    bool used = false;
    auto folder = walk_with_made(
        ctx, parent, placed, [&](std::size_t k) { return k < i; }, used);
    if (!folder) continue;
    auto target = ctx.expand(link.target);
    if (!target) continue;
    // A symbolic link's relative text stays relative, for the walk to take from the link's folder;
    // other targets are fixed to the working folder now.
    std::string stored = link.from_link_folder ? *target : join(ctx.cwd(), *target);
    // A later link at the same place replaces the earlier one, along with its index.
    placed.insert_or_assign(join(*folder, *name),
                            PlacedLink{Entry{Entry::Kind::Link, std::move(stored)}, i});
  }
  if (placed.empty()) return;
  // The count is taken before copies are appended, so a copy is not walked again.
  const std::size_t found = paths.size();
  for (std::size_t p = 0; p < found; ++p) {
    const ExtractedPath& path = paths[p];
    if (path.unknown_folder || path.path.find("://") != std::string::npos) continue;
    const auto usable = [&](std::size_t k) {
      return p < links[k].own_first || p >= links[k].own_end;
    };
    const std::string written = rule_path(path);
    bool used = false;
    auto through = walk_with_made(ctx, written, placed, usable, used);
    // Without a made link on the way, the walk adds nothing to what the path already says.
    if (!through || !used) continue;
    auto plain = ctx.normalize(written);
    if (plain && *plain == *through) continue;
    ExtractedPath copy = path;
    copy.path = display(*through);
    if (path.folder_contents) copy.path = join(copy.path, "*");
    // Appending may reallocate `paths` and leave `path` dangling, so nothing may read it after
    // this.
    paths.push_back(std::move(copy));
  }
}

}  // namespace kestrove_core::paths::extract
