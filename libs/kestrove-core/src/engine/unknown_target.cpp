#include "kestrove_core/engine/unknown_target.hpp"

#include "kestrove_core/score/features.hpp"

namespace kestrove_core::engine::unknown_target {

namespace {

using paths::extract::Access;
using paths::extract::ExtractedPath;

// Whether a written path of unknown value may lie outside the workspace: the value may be any
// path unless the known folder written before it lies inside the workspace.
bool may_leave_workspace(const ExtractedPath& p, const paths::PathContext& ctx) {
  if (p.unknown_folder) return true;
  const std::size_t at = paths::extract::unknown_value_at(p.path);
  const std::size_t slash = p.path.rfind('/', at);
  if (at == std::string::npos) return true;
  // A name begun with known text and no folder is made in the working folder.
  if (slash == std::string::npos) return at == 0 || p.path.starts_with('~');
  if (slash == 0) return true;
  auto folder = ctx.normalize(p.path.substr(0, slash));
  return !folder || !score::features::lies_under(*folder, ctx.cwd());
}

}  // namespace

const ExtractedPath* find(std::span<const ExtractedPath> paths, const paths::PathContext& ctx) {
  for (const ExtractedPath& p : paths) {
    if ((!p.unknown_value && !p.unknown_folder) || p.guessed) continue;
    if (p.access == Access::Delete) return &p;
    if (p.access == Access::Write && (p.below || may_leave_workspace(p, ctx))) return &p;
  }
  return nullptr;
}

}  // namespace kestrove_core::engine::unknown_target
