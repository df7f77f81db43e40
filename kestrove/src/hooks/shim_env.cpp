/*
 * Takes a snapshot of the process environment for a shim run and reads the invocation name and
 * nesting depth that the dispatcher checks before it looks for a real program. A missing HOME or
 * an own binary that cannot be resolved fails the snapshot; the other values fall back to a
 * default or to none.
 */
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "hooks/shim.hpp"

#include "common/program.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove::shim {

namespace {

// A variable that is set, UTF-8 and not empty.
std::optional<std::string> text_var(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v || !kestrove_core::text::is_utf8(v)) return std::nullopt;
  return std::string(v);
}

}  // namespace

tl::expected<std::string, std::string> home_from_env() {
  const char* home = std::getenv("HOME");
  if (!home || !*home) return tl::unexpected(std::string("HOME is not set"));
  return std::string(home);
}

tl::expected<std::string, std::string> current_binary() {
  return current_program().map_error([](const ErrorChain& e) { return e.full(); });
}

tl::expected<ProcessEnv, std::string> process_env() {
  ProcessEnv env;
  auto home = home_from_env();
  if (!home) return tl::unexpected(home.error());
  env.home = std::move(*home);
  std::error_code ec;
  // With an error code the call does not throw, so a deleted working folder ends in the fallback
  // below.
  env.cwd = std::filesystem::current_path(ec).string();
  if (ec || env.cwd.empty()) env.cwd = ".";
  if (const char* path = std::getenv("PATH")) env.path = path;
  auto exe = current_binary();
  if (!exe) return tl::unexpected(exe.error());
  env.exe = std::move(*exe);
  env.session = text_var("KESTROVE_SESSION");
  env.agent = text_var("KESTROVE_AGENT");
  env.depth = parse_depth(std::getenv("KESTROVE_DEPTH"));
  return env;
}

// "/usr/bin/rm" gives "rm", "-bash" gives "bash", and "bin/" or "-" gives none. The result is a
// view into `argv0`, which must outlive it.
std::optional<std::string_view> invocation_name(std::string_view argv0) {
  const auto slash = argv0.rfind('/');
  std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
  if (!kestrove_core::text::is_utf8(name)) return std::nullopt;
  if (!name.empty() && name.front() == '-') name.remove_prefix(1);
  if (name.empty()) return std::nullopt;
  return name;
}

bool is_shim_name(std::string_view name) {
  return std::find(kShimNames.begin(), kShimNames.end(), name) != kShimNames.end();
}

// "+5" gives 5. A lone "+", "-1", "7x" and 4294967296 (one past the 32-bit range) all give the
// limit, on which the dispatcher refuses to go on.
std::uint32_t parse_depth(const char* value) {
  if (!value || !*value || !kestrove_core::text::is_utf8(value)) return 0;
  std::string_view text(value);
  if (text.front() == '+') text.remove_prefix(1);
  std::uint32_t depth = 0;
  const char* end = text.data() + text.size();
  auto [stop, error] = std::from_chars(text.data(), end, depth);
  // from_chars takes no sign, space or letter; overflow and leftovers count as the limit.
  if (text.empty() || error != std::errc() || stop != end) return kDepthLimit;
  return depth;
}

}  // namespace kestrove::shim
