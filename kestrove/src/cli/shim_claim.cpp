#include "cli/shim_claim.hpp"

#include <array>

#include "kestrove_core/text/utf8.hpp"

namespace kestrove::cli {

std::optional<std::string_view> claimed_shim(std::string_view program_path) {
  static constexpr std::array<std::string_view, 12> kShimNames = {
      "nc", "rm", "dd", "sh", "scp", "ssh", "zsh", "curl", "wget", "bash", "rsync", "security"};
  const auto slash = program_path.rfind('/');
  std::string_view name =
      slash == std::string_view::npos ? program_path : program_path.substr(slash + 1);
  if (!kestrove_core::text::is_utf8(name)) return std::nullopt;
  if (!name.empty() && name.front() == '-') name.remove_prefix(1);
  for (std::string_view shim : kShimNames) {
    if (name == shim) return shim;
  }
  return std::nullopt;
}

}  // namespace kestrove::cli
