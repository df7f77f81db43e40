/*
 * Chooses what the process becomes: a claimed program name hands the untouched command line to the
 * shim, otherwise the words are parsed and the command dispatched. Parsing ends in a stop with
 * text and status, in nothing for the bare program, or in a command whose handler supplies the
 * exit status.
 */
#include "cli/entry.hpp"

#include <csignal>
#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "cli/dispatch.hpp"
#include "cli/grammar.hpp"
#include "cli/shim_claim.hpp"
#include "hooks/shim_entry.hpp"

namespace kestrove::cli::entry {

namespace {

void print_start_text() {
  std::printf(
      "kestrove %.*s\n"
      "\n"
      "Local security gateway for AI coding agents.\n"
      "\n"
      "New here? Run:  kestrove setup\n"
      "Run 'kestrove --help' for every command.\n",
      static_cast<int>(kVersion.size()), kVersion.data());
}

}  // namespace

int main(int argc, char** argv) {
  // A write to a closed pipe must fail with an error the writer handles, not end the process.
  std::signal(SIGPIPE, SIG_IGN);

  // Tested before parsing, so under a shim name even `--help` belongs to the shim.
  if (argc > 0 && claimed_shim(argv[0])) return kestrove::hooks::shim::main(argc, argv);

  const std::vector<std::string> args(argv, argv + argc);
  ParseResult parsed = parse_command_line(args);
  if (!parsed) {
    const ParseStop& stop = parsed.error();
    std::FILE* out = stop.status == 0 ? stdout : stderr;
    std::fwrite(stop.text.data(), 1, stop.text.size(), out);
    return stop.status;
  }
  if (!*parsed) {
    print_start_text();
    return 0;
  }
  return dispatch(**parsed, default_handlers(), std::cerr);
}

}  // namespace kestrove::cli::entry
