#if !defined(__linux__)

#include "kestrove_platform/process_table.hpp"

namespace kestrove_platform {

// No process file system here: callers run ps and lsof.
namespace {
const char* kNone = "no process table on this system";
}

tl::expected<std::vector<ProcessRow>, std::string> process_table() {
  return tl::unexpected(std::string(kNone));
}
std::optional<std::string> read_proc(const std::string&) { return std::nullopt; }
std::optional<ProcessRow> process_row(std::uint32_t) { return std::nullopt; }
tl::expected<std::optional<std::string>, std::string> process_cwd(std::uint32_t) {
  return tl::unexpected(std::string(kNone));
}
tl::expected<std::optional<uid_t>, std::string> process_uid(std::uint32_t) {
  return tl::unexpected(std::string(kNone));
}

}  // namespace kestrove_platform

#endif
