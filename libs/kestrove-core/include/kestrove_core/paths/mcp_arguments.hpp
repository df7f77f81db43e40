#pragma once
// What an MCP tool call names in its arguments: the files it touches, each with the access the
// tool's name implies, and the shell commands a command-running tool runs. The names that tell
// (argument keys, words of tool names) live in one table here, read by the engine, the risk
// score and the MCP proxy alike.

#include <string>
#include <string_view>
#include <vector>

#include "kestrove_core/json/read.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "kestrove_core/policy/schema.hpp"

namespace kestrove_core::paths::mcp_arguments {

using policy::schema::Access;

// The access a tool has to the files it names, from words in its name; read when none tells.
Access tool_access(std::string_view tool);

// Every file the arguments name, at any depth and inside JSON documents held in strings: each
// string (alone or in a list) under a file key such as `path`, `paths`, `source` or `uri`, and
// any other string that is a file:// address, an absolute path, a "~" path or a relative path
// climbing with "..". A file:// address is judged as the path it names. A copying or moving tool
// reads (and, moving, deletes) its sources and writes its destination. Each path also counts as
// read and as written for the rules that name it (`guessed`), whatever the tool's verb. A folder,
// one that `is_folder` finds or one written with a trailing "/", stands for everything below it
// (`below`), and the path "<folder>/*" comes after it.
std::vector<extract::ExtractedPath> file_arguments(std::string_view tool, const json::Json& args,
                                                   const extract::FolderTest& is_folder = {});

// The shell commands the arguments hold, at any depth and inside JSON documents held in
// strings: every string under a command key (`command`, `cmd`, `command_line`, `script`,
// `commands`, …); under a code key (`code`, `program`, `python`, …) the interpreter line that
// runs the code (`python3 -c '…'`, from the key, a sibling `language` or the tool's name); for a
// command-running tool (named like run_command, shell, terminal or interact_with_process) the
// strings under its input keys (`input`, `stdin`, …), or its one string when it has no command
// key. A list of words under a singular key is one command of those words, each quoted.
std::vector<std::string> command_texts(std::string_view tool, const json::Json& args);

// The path a file:// address names (host dropped, percent escapes decoded, query and fragment
// cut), or the text unchanged when it is no such address.
std::string file_uri_path(std::string_view text);

}  // namespace kestrove_core::paths::mcp_arguments
