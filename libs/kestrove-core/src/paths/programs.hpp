#pragma once
// The programs whose file use the path extractor knows: one row per program (or family), with
// what its operands are to it and the options it reads, as it reads them. The rows themselves
// are in programs.cpp; a program without a row is taken to read and write every file it names.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove_core::paths::extract {

// What a program does with the files named by its operands or by an option's value.
enum class Use : unsigned char {
  None,       // names that are not files to it (hosts, messages), or a key used only to sign in
  Read,       // shows or copies the contents
  Write,      // changes the file (contents, times, mode, owner)
  ReadWrite,  // edits in place
  Delete,
  Send,     // uploads it
  InOut,    // the first operand is read, the second written (uniq IN OUT)
  LastOut,  // every operand is read but the last, which is written (convert A B OUT)
  Guess,    // not known: read and written, for the rules that name the path
};

// Commands whose operands a handler of its own in extract.cpp reads.
enum class Special : unsigned char {
  None,
  Copy,        // cp, mv, ln, install
  Zip,         // zip ARCHIVE FILES…
  Xxd,         // xxd IN OUT
  RemoteCopy,  // scp, rsync
  Tar,
  Unzip,     // unzip ARCHIVE … -d FOLDER
  SevenZip,  // 7z COMMAND ARCHIVE …
  Curl,
  Dd,         // if= and of=
  Crontab,    // crontab FILE installs it
  SshKeygen,  // -f KEY: fingerprints and public halves only use it; other modes write it
  History,    // history -r/-n FILE reads it, -a/-w FILE writes it
};

// One option of a program. `takes_value`: the next word (or the rest of a bundle, or the text
// after "=") is its value; `optional`: the value is only ever attached (sed -i.bak);
// `digits`: an attached value of octal digits only (perl -0777, -l).
struct Option {
  std::string_view
      name;  // "-o", "--output", or "-in" for programs whose long options take one dash
  bool takes_value = false;
  bool optional = false;
  bool digits = false;
  Use value = Use::None;   // what the value names, when it is a file
  bool recursive = false;  // folder operands count with everything below them
  bool in_place = false;   // operands are edited in place
  bool script = false;     // gives the script or mode, so the first operand is a file
};

struct Program {
  Use operands = Use::Guess;
  // The first operand is the program's script, pattern, mode or owner unless an option
  // marked `script` gave it (grep PATTERN FILE…, chmod MODE FILE…).
  bool script_first = false;
  bool recursive = false;         // always walks folders (rg)
  bool single_dash_long = false;  // "-name" is one option (openssl)
  Special special = Special::None;
  std::vector<Option> options;
};

// The row for a program name; nothing when the table has none.
const Program* find_program(std::string_view name);

// The option of a program that a word names: exact, or for long options a prefix that names
// only one of them. Case counts, as it does for the programs.
const Option* find_option(const Program& program, std::string_view name, bool long_form);

// Every program name with a row, for the table's own tests and the report.
std::vector<std::string_view> program_names();

}  // namespace kestrove_core::paths::extract
