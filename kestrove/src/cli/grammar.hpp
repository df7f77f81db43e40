#pragma once
// The command tree of `kestrove`: from the process arguments to the parsed record.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "cli/args.hpp"
#include "common/version.hpp"

namespace kestrove::cli {

using ::kestrove::kVersion;

// Where the parse ends without a command to run: help or version (status 0, text for
// standard output) or a usage error (status 2, text for standard error).
struct ParseStop {
  int status = 2;
  std::string text;
};

// No command (the bare program), one command, or a stop.
using ParseResult = tl::expected<std::optional<Commands>, ParseStop>;

// `args[0]` is the program path; the rest are the words of the command line, any bytes.
ParseResult parse_command_line(std::span<const std::string> args);

// The name shown in usage and help: the file name of the program path when it is valid
// UTF-8 and not empty, else "kestrove".
std::string program_name(std::string_view program_path);

}  // namespace kestrove::cli
