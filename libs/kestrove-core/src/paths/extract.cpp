#include "kestrove_core/paths/extract.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <unordered_map>

#include "kestrove_core/paths/components.hpp"
#include "paths/copy_args.hpp"
#include "paths/extract_folder.hpp"
#include "paths/extract_links.hpp"
#include "paths/programs.hpp"

namespace kestrove_core::paths::extract {

namespace {

using shell::RedirectKind;
using shell::SimpleCommand;
using Args = std::vector<std::string_view>;
using Options = std::span<const std::string_view>;

bool one_of(std::string_view s, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), s) != names.end();
}

void push_all(const SimpleCommand& c, const Args& texts, Access access,
              std::vector<ExtractedPath>& out) {
  for (std::string_view t : texts) push_one(c, t, access, out);
}

constexpr std::array<std::string_view, 6> kZipOptions = {"-b", "--temp-path",  "-n", "--suffixes",
                                                         "-t", "--before-date"};
constexpr std::array<std::string_view, 7> kXxdOptions = {"-c", "-g",     "-l",         "-o",
                                                         "-s", "--cols", "--groupsize"};
constexpr std::array<std::string_view, 12> kRemoteCopyOptions = {
    "-B", "--block-size", "-e", "--rsh",  "-i", "--identity-file",
    "-o", "--option",     "-P", "--port", "-S", "--rsync-path"};

// Says whether a destination, as the command gives it, is an existing folder.
using IsFolder = std::function<bool(std::string_view)>;

// The entry that a copy of `source` into `folder` writes. An rsync source ending in "/" puts
// its contents there.
std::optional<std::string> entry_in(std::string_view folder, std::string_view source,
                                    bool contents) {
  if (is_remote(source)) source = source.substr(source.find(':') + 1);
  if (contents && source.ends_with('/')) return join(folder, "*");
  auto name = file_name(source);
  if (!name) return std::nullopt;
  return join(folder, *name);
}

// Marks the paths from `first` on as taken with everything below them.
void mark_below(std::size_t first, std::vector<ExtractedPath>& out) {
  for (std::size_t i = first; i < out.size(); ++i) out[i].below = true;
}

// Writes of the entries that `sources` get inside the folder `into`. A recursive copy writes
// all below each entry, and a source named "." or ".." (cp -r x/. DIR) puts its contents into
// the folder itself.
void write_into(const SimpleCommand& c, std::string_view into, const Args& sources, bool contents,
                bool recursive, std::vector<ExtractedPath>& out) {
  for (std::string_view source : sources) {
    const std::size_t first = out.size();
    std::string_view last = source;
    while (last.size() > 1 && last.ends_with('/')) last.remove_suffix(1);
    last = last.substr(last.rfind('/') + 1);
    if (last == "." || last == "..") {
      if (recursive) push_one(c, into, Access::Write, out);
    } else if (auto entry = entry_in(into, source, contents)) {
      push_one(c, *entry, Access::Write, out);
    }
    if (recursive) mark_below(first, out);
  }
}

void copy_like(const SimpleCommand& c, const Args& args, const IsFolder& is_folder,
               std::vector<ExtractedPath>& out) {
  const bool install = c.program.text == "install";
  CopyArgs parsed = copy_args(args, install);
  const Args& pos = parsed.operands;
  if (install && parsed.directories) {
    for (std::string_view folder : pos) push_one(c, folder, Access::Write, out);
    return;
  }
  // mv removes what it moves, so its sources are deleted as well as copied; it takes folders
  // whole, as a recursive copy does.
  const bool mv = c.program.text == "mv";
  const bool whole = parsed.recursive || mv;
  // A hard link is the same file under a second name: what is later written through it is
  // written to the source, so making one is a change of the source.
  const bool hard_link =
      c.program.text == "link" ||
      (c.program.text == "ln" && !has_option(args, "s", "tS", {"symbolic"})) ||
      (c.program.text == "cp" && has_option(args, "l", "tS", {"link"}));
  const auto source = [&](std::string_view path) {
    const std::size_t first = out.size();
    push_one(c, path, Access::Copy, out);
    if (mv) push_one(c, path, Access::Delete, out);
    if (hard_link) push_one(c, path, Access::Write, out);
    if (whole) mark_below(first, out);
  };
  if (parsed.target) {
    for (std::string_view path : pos) source(path);
    push_one(c, *parsed.target, Access::Write, out);
    write_into(c, *parsed.target, pos, false, whole, out);
    return;
  }
  if (pos.empty()) return;
  for (std::size_t i = 0; i + 1 < pos.size(); ++i) source(pos[i]);
  const std::string_view dest = pos.back();
  const bool into = pos.size() > 1 && (dest.ends_with('/') || (is_folder && is_folder(dest)));
  const std::size_t first = out.size();
  push_one(c, dest, Access::Write, out);
  // A destination that is not a folder becomes the copy: all below it is written.
  if (whole && !into) mark_below(first, out);
  if (into) write_into(c, dest, Args(pos.begin(), pos.end() - 1), false, whole, out);
}

// zip ARCHIVE FILES…: with -r or -R the folders among the files go in with all below them.
void zip(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  Args pos = simple_positionals(args, kZipOptions);
  const bool recursive = has_option(args, "rR", "bntxiPZsO", {"recurse-paths", "recurse-patterns"});
  for (std::size_t i = 0; i < pos.size(); ++i) {
    const std::size_t first = out.size();
    push_one(c, pos[i], i == 0 ? Access::Write : Access::Read, out);
    if (i > 0 && recursive) mark_below(first, out);
  }
}

void xxd(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  Args pos = simple_positionals(args, kXxdOptions);
  if (pos.size() > 0) push_one(c, pos[0], Access::Read, out);
  if (pos.size() > 1) push_one(c, pos[1], Access::Write, out);
}

void remote_copy(const SimpleCommand& c, const Args& args, const IsFolder& is_folder,
                 std::vector<ExtractedPath>& out) {
  Args pos = simple_positionals(args, kRemoteCopyOptions);
  if (pos.empty()) return;
  const bool rsync = c.program.text == "rsync";
  const bool recursive = rsync ? has_option(args, "ra", "BefTM", {"recursive", "archive"})
                               : has_option(args, "r", "cFiJloPSDX", {});
  // "host:path" is remote to them; one whose "host:…" part is a local folder is also judged as
  // the local path it names.
  const auto remote = [&](std::string_view t) {
    return is_remote(t) && !(is_folder && is_folder(t.substr(0, t.find('/'))));
  };
  std::string_view dest = pos.back();
  bool dest_remote = remote(dest);
  for (std::size_t i = 0; i + 1 < pos.size(); ++i) {
    const std::size_t first = out.size();
    if (!remote(pos[i])) push_one(c, pos[i], dest_remote ? Access::Send : Access::Copy, out);
    if (recursive) mark_below(first, out);
  }
  if (dest_remote) return;
  const bool into = pos.size() > 1 && (dest.ends_with('/') || (is_folder && is_folder(dest)));
  const std::size_t first = out.size();
  push_one(c, dest, Access::Write, out);
  if (recursive && !into) mark_below(first, out);
  if (rsync && into) write_into(c, dest, Args(pos.begin(), pos.end() - 1), true, recursive, out);
}

// tar: the archive, the members it packs (with all below them, each after the -C folder in
// force when it is named) and the folders it unpacks into (all below them written; the folder
// it runs in when no -C is given).
void tar(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  // Short options that take a value, and long ones (written apart from it) that do.
  static constexpr std::string_view kValued = "bCfFgHIKLNTVX";
  static constexpr std::array<std::string_view, 14> kLongValued = {
      "exclude",    "exclude-from",
      "files-from", "transform",
      "xform",      "strip-components",
      "owner",      "group",
      "mode",       "mtime",
      "newer",      "use-compress-program",
      "to-command", "listed-incremental"};
  bool options = true;
  bool creating = false;
  bool extracting = false;
  bool to_stdout = false;
  std::optional<std::string_view> archive;
  std::vector<std::string_view> folders;  // -C, in order
  std::vector<std::pair<std::string_view, std::optional<std::string_view>>> members;
  const auto mode = [&](char m) {
    if (m == 'c' || m == 'r' || m == 'u' || m == 'A') creating = true;
    if (m == 'x') extracting = true;
    if (m == 'O') to_stdout = true;
  };
  const auto value = [&](char letter, std::optional<std::string_view> v) {
    if (!v) return;
    if (letter == 'f') archive = v;
    if (letter == 'C') folders.push_back(*v);
  };
  const auto next = [&](std::size_t& i) -> std::optional<std::string_view> {
    if (i + 1 >= args.size()) return std::nullopt;
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const std::optional<std::string_view> in =
        folders.empty() ? std::nullopt : std::optional(folders.back());
    if (!options) {
      members.emplace_back(a, in);
    } else if (a == "--") {
      options = false;
    } else if (a.starts_with("--")) {
      const std::size_t eq = a.find('=');
      const std::string_view name = a.substr(2, eq == std::string_view::npos ? eq : eq - 2);
      std::optional<std::string_view> v;
      if (eq != std::string_view::npos) {
        v = a.substr(eq + 1);
      } else if (name == "file" || name == "directory" ||
                 std::find(kLongValued.begin(), kLongValued.end(), name) != kLongValued.end()) {
        v = next(i);
      }
      if (name == "file") value('f', v);
      if (name == "directory") value('C', v);
      if (one_of(name, {"create", "append", "update", "catenate", "concatenate"})) mode('c');
      if (name == "extract" || name == "get") mode('x');
      if (name == "to-stdout" || name == "to-command") mode('O');
    } else if (a.size() >= 2 && a.front() == '-') {
      for (std::size_t k = 1; k < a.size(); ++k) {
        mode(a[k]);
        if (kValued.find(a[k]) == std::string_view::npos) continue;
        value(a[k], k + 1 < a.size() ? std::optional(a.substr(k + 1)) : next(i));
        break;
      }
    } else if (i == 0 && std::all_of(a.begin(), a.end(), [](char ch) {
                 return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z');
               })) {
      // An old-style bundle ("czf out.tgz …"): each letter that takes a value takes the next
      // argument in turn.
      for (char letter : a) {
        mode(letter);
        if (kValued.find(letter) != std::string_view::npos) value(letter, next(i));
      }
    } else {
      members.emplace_back(a, in);
    }
  }
  if (!creating) {
    const std::size_t first = out.size();
    const bool unpacks = extracting && !to_stdout;
    for (std::string_view folder : folders) {
      push_one(c, folder, unpacks ? Access::Write : Access::Read, out);
    }
    if (unpacks && folders.empty()) push_one(c, ".", Access::Write, out);
    if (unpacks) mark_below(first, out);
    // Members named for unpacking are written by name, where the folder option puts them.
    for (const auto& [member, folder] : members) {
      if (!unpacks) break;
      push_one(c, folder ? join(*folder, member) : std::string(member), Access::Write, out);
    }
  }
  if (archive) push_one(c, *archive, creating ? Access::Write : Access::Read, out);
  if (!creating) return;
  for (std::string_view folder : folders) push_one(c, folder, Access::Read, out);
  // Members that are folders go into the archive with everything below them.
  const std::size_t first = out.size();
  for (const auto& [member, folder] : members) {
    if (folder) {
      push_one(c, join(*folder, member), Access::Read, out);
    } else {
      push_one(c, member, Access::Read, out);
    }
  }
  mark_below(first, out);
}

// unzip ARCHIVE [MEMBERS] [-x NAMES] [-d FOLDER]: unpacks into the folder (the one it runs in
// when none is given), all below it written; listing, testing and printing modes write nothing.
void unzip(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  std::optional<std::string_view> archive;
  std::optional<std::string_view> into;
  bool writes = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a.size() < 2 || a.front() != '-') {
      // Members named after the archive (and names after -x) land below the folder, which is
      // judged as a whole.
      if (!archive) archive = a;
      continue;
    }
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (std::string_view("lvtpczZ").find(a[k]) != std::string_view::npos) writes = false;
      if (std::string_view("dPIO").find(a[k]) == std::string_view::npos) continue;
      std::optional<std::string_view> v =
          k + 1 < a.size() ? std::optional(a.substr(k + 1))
                           : (i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt);
      if (a[k] == 'd') into = v;
      break;
    }
  }
  if (archive) push_one(c, *archive, Access::Read, out);
  if (!writes) return;
  const std::size_t first = out.size();
  push_one(c, into.value_or("."), Access::Write, out);
  mark_below(first, out);
}

void push_use(const SimpleCommand& c, std::string_view text, Use use, bool below,
              std::vector<ExtractedPath>& out);

// 7z COMMAND ARCHIVE [FILES] with -SWITCHES anywhere: `a` and `u` pack the files with all
// below them; `x` and `e` unpack into -oFOLDER (the folder it runs in when none is given);
// `d` and `rn` change the archive; listing and testing only read it.
void seven_zip(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  Args operands;
  std::optional<std::string_view> into;
  bool options = true;
  for (std::string_view a : args) {
    if (options && a == "--") {
      options = false;
    } else if (options && a.size() >= 2 && a.front() == '-') {
      if (a.starts_with("-o")) into = a.substr(2);
    } else {
      operands.push_back(a);
    }
  }
  if (operands.size() < 2) return;
  const std::string_view command = operands[0];
  const std::string_view archive = operands[1];
  const Args files(operands.begin() + 2, operands.end());
  const std::size_t first = out.size();
  if (command == "a" || command == "u") {
    push_one(c, archive, Access::Write, out);
    push_all(c, files, Access::Read, out);
    mark_below(first + 1, out);
  } else if (command == "x" || command == "e") {
    push_one(c, archive, Access::Read, out);
    push_one(c, into.value_or("."), Access::Write, out);
    mark_below(first + 1, out);
  } else if (command == "d" || command == "rn") {
    push_one(c, archive, Access::Read, out);
    push_one(c, archive, Access::Write, out);
  } else if (one_of(command, {"l", "t", "h", "i", "b"})) {
    push_one(c, archive, Access::Read, out);
  } else {
    // A command 7z does not have: every word may be a file.
    for (std::string_view o : operands) push_use(c, o, Use::Guess, false, out);
  }
}

// The file whose contents a curl data or header option sends: "@FILE" for those options,
// "NAME@FILE" or "@FILE" for --data-urlencode (a "=" before any "@" makes the rest content).
// --data-raw sends its value as it is, "@" included.
std::optional<std::string_view> curl_data_file(std::string_view option, std::string_view value) {
  if (option == "--data-urlencode") {
    const std::size_t mark = value.find_first_of("=@");
    if (mark == std::string_view::npos || value[mark] != '@') return std::nullopt;
    return value.substr(mark + 1);
  }
  if (option == "--data-raw" || !value.starts_with('@')) return std::nullopt;
  return value.substr(1);
}

void curl(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  static constexpr std::array<std::string_view, 6> kData = {
      "--data", "--data-binary", "--data-ascii", "--data-urlencode", "--json", "--data-raw"};
  const auto send = [&](std::optional<std::string_view> file) {
    if (file) push_one(c, *file, Access::Send, out);
  };
  // Files curl writes: the download, the headers, the cookie jar, its traces; with
  // -O/--remote-name the download is named after the last part of the address.
  bool remote_name = false;
  std::vector<std::string_view> addresses;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (a.starts_with("--")) {
      const std::size_t eq = a.find('=');
      const std::string_view name = a.substr(0, eq);
      const std::optional<std::string_view> attached =
          eq == std::string_view::npos ? std::nullopt : std::optional(a.substr(eq + 1));
      const bool data = std::find(kData.begin(), kData.end(), name) != kData.end();
      if (name == "--remote-name" || name == "--remote-name-all") remote_name = true;
      if (one_of(name, {"--output", "--dump-header", "--cookie-jar", "--trace", "--trace-ascii",
                        "--stderr", "--libcurl"})) {
        if (auto file = attached ? attached : next()) push_one(c, *file, Access::Write, out);
        continue;
      }
      if (!data && !one_of(name, {"--form", "--upload-file", "--config", "--header"})) continue;
      const std::optional<std::string_view> value = attached ? attached : next();
      if (!value) continue;
      if (data) {
        send(curl_data_file(name, *value));
      } else if (name == "--form") {
        send(form_file(*value));
      } else if (name == "--upload-file") {
        push_one(c, *value, Access::Send, out);
      } else if (name == "--header") {
        send(curl_data_file(name, *value));
      } else {
        push_one(c, *value, Access::Read, out);
      }
      continue;
    }
    if (a.size() < 2 || a.front() != '-') {
      if (a.starts_with("@")) push_one(c, a.substr(1), Access::Send, out);
      if (a.find("://") != std::string_view::npos) addresses.push_back(a);
      continue;
    }
    // A bundle of short flags ends at the first letter that takes a value: the rest of the
    // word, or the next word, is that value (-sd@FILE, -sT FILE).
    for (std::size_t k = 1; k < a.size(); ++k) {
      const char letter = a[k];
      if (letter == 'O') remote_name = true;
      if (std::string_view("dFTKAbcCDEeHmoPQrtuUwxXYyz").find(letter) == std::string_view::npos) {
        continue;
      }
      const std::optional<std::string_view> value =
          k + 1 < a.size() ? std::optional(a.substr(k + 1)) : next();
      if (!value) break;
      if (letter == 'd' || letter == 'H') send(curl_data_file("--data", *value));
      if (letter == 'F') send(form_file(*value));
      if (letter == 'T') push_one(c, *value, Access::Send, out);
      if (letter == 'K') push_one(c, *value, Access::Read, out);
      if (letter == 'o' || letter == 'D' || letter == 'c') {
        push_one(c, *value, Access::Write, out);
      }
      break;
    }
  }
  if (!remote_name) return;
  for (std::string_view address : addresses) {
    address = address.substr(0, address.find_first_of("?#"));
    const std::size_t slash = address.rfind('/');
    const std::string_view name = address.substr(slash + 1);
    if (!name.empty() && slash > address.find("://") + 2) push_one(c, name, Access::Write, out);
  }
}

void push_use(const SimpleCommand& c, std::string_view text, Use use, bool below,
              std::vector<ExtractedPath>& out) {
  const std::size_t first = out.size();
  switch (use) {
    case Use::None:
    case Use::InOut:
    case Use::LastOut:
      break;
    case Use::Read:
      push_one(c, text, Access::Read, out);
      break;
    case Use::Write:
      push_one(c, text, Access::Write, out);
      break;
    case Use::ReadWrite:
    case Use::Guess:
      push_one(c, text, Access::Read, out);
      push_one(c, text, Access::Write, out);
      break;
    case Use::Delete:
      push_one(c, text, Access::Delete, out);
      break;
    case Use::Send:
      push_one(c, text, Access::Send, out);
      break;
  }
  for (std::size_t i = first; i < out.size(); ++i) {
    out[i].below = out[i].below || below;
    out[i].guessed = use == Use::Guess;
    out[i].recursive = out[i].access == Access::Delete && out[i].below;
  }
}

// The words of a command read as its row says the program reads them: options (bundled, long,
// abbreviated, with their values) until "--", and the operands.
struct Parsed {
  Args operands;
  bool recursive = false;
  bool in_place = false;
  std::vector<std::pair<std::string_view, Use>> values;  // files named by options
};

Parsed parse_words(const Program& row, const Args& args) {
  Parsed out;
  out.recursive = row.recursive;
  bool script_given = false;
  const auto apply = [&](const Option& o, std::optional<std::string_view> value) {
    out.recursive = out.recursive || o.recursive;
    out.in_place = out.in_place || o.in_place;
    script_given = script_given || o.script;
    if (value && o.value != Use::None) out.values.emplace_back(*value, o.value);
  };
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (!options || a.size() < 2 || a.front() != '-') {
      out.operands.push_back(a);
    } else if (a == "--") {
      options = false;
    } else if (a.starts_with("--") || row.single_dash_long) {
      const std::size_t eq = a.find('=');
      const std::string_view name = a.substr(0, eq);
      const Option* o = find_option(row, name, a.starts_with("--"));
      if (o == nullptr) continue;
      std::optional<std::string_view> value;
      if (eq != std::string_view::npos) {
        value = a.substr(eq + 1);
      } else if (o->takes_value && !o->optional) {
        value = next();
      }
      apply(*o, value);
    } else {
      for (std::size_t k = 1; k < a.size(); ++k) {
        const char letter[2] = {'-', a[k]};
        const Option* o = find_option(row, std::string_view(letter, 2), false);
        if (o == nullptr) continue;
        if (!o->takes_value) {
          apply(*o, std::nullopt);
          continue;
        }
        std::string_view rest = a.substr(k + 1);
        if (o->digits) {
          const std::size_t n = std::min(rest.find_first_not_of("01234567"), rest.size());
          apply(*o, std::nullopt);
          k += n;
          continue;
        }
        if (o->optional) {
          apply(*o, rest);
        } else {
          apply(*o, rest.empty() ? next() : std::optional(rest));
        }
        break;
      }
    }
  }
  if (row.script_first && !script_given && !out.operands.empty()) {
    out.operands.erase(out.operands.begin());
  }
  return out;
}

// A program without a row: every word it is given may name a file, and so may the value of a
// NAME=VALUE or --name=VALUE word.
void guessed(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  bool options = true;
  for (std::string_view a : args) {
    if (options && a == "--") {
      options = false;
      continue;
    }
    const bool option = options && a.size() >= 2 && a.front() == '-';
    const std::size_t eq = a.find('=');
    if (!option) push_use(c, a, Use::Guess, false, out);
    if (eq != std::string_view::npos && eq + 1 < a.size()) {
      push_use(c, a.substr(eq + 1), Use::Guess, false, out);
    }
  }
}

bool is_python(std::string_view program) {
  if (!program.starts_with("python")) return false;
  return program.find_first_not_of("0123456789.", 6) == std::string_view::npos;
}

// Python's own web server (python3 -m http.server, Python 2's SimpleHTTPServer) hands every
// file below the folder it serves to whoever asks: that folder is sent, with all below it.
// False when the command is not that server.
bool served_folder(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  if (!is_python(c.program.text)) return false;
  // The interpreter's options, clustered or not, up to the module -m names; a script, -c or
  // the end of the options first means no module runs.
  std::optional<std::string_view> module;
  std::size_t i = 0;
  for (; i < args.size() && !module; ++i) {
    const std::string_view a = args[i];
    if (a.starts_with("--") && a != "--") continue;  // --version, --help, ...
    if (a.size() < 2 || a.front() != '-' || a == "--") return false;
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (a[k] == 'c') return false;
      if (a[k] != 'm' && a[k] != 'W' && a[k] != 'X') continue;
      std::string_view value;
      if (k + 1 < a.size()) {
        value = a.substr(k + 1);
      } else if (i + 1 < args.size()) {
        value = args[++i];
      }
      if (a[k] == 'm') module = value;
      break;
    }
  }
  if (module != "http.server" && module != "SimpleHTTPServer") return false;
  std::string_view folder = ".";
  for (; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--") break;
    const std::size_t eq = a.find('=');
    const std::string_view name = a.substr(0, eq);
    const bool directory =
        name == "-d" || (name.size() >= 3 && std::string_view("--directory").starts_with(name));
    if (directory && eq != std::string_view::npos) {
      folder = a.substr(eq + 1);
    } else if (directory && i + 1 < args.size()) {
      folder = args[++i];
    } else if (a.size() > 2 && a.starts_with("-d") && !a.starts_with("--")) {
      folder = a.substr(2);
    }
  }
  const std::size_t first = out.size();
  push_one(c, folder, Access::Send, out);
  for (std::size_t k = first; k < out.size(); ++k) out[k].below = true;
  return true;
}

// dd reads if= and writes of=; its other operands are sizes and conversions.
void dd(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  for (std::string_view a : args) {
    if (a.starts_with("if=")) push_one(c, a.substr(3), Access::Read, out);
    if (a.starts_with("of=")) push_one(c, a.substr(3), Access::Write, out);
  }
}

// Where a user's crontab lives: `crontab FILE` (or "-" for the input) installs one.
constexpr std::string_view kCrontabSpool = "/var/spool/cron/crontabs";

void crontab(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  bool listing = false;
  Args operands;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "-u" || a == "-s") {
      i += a == "-u" ? 1 : 0;
    } else if (a.size() >= 2 && a.front() == '-' && a != "--") {
      listing = listing || a.find_first_of("lrei") != std::string_view::npos;
    } else if (a != "--") {
      operands.push_back(a);
    }
  }
  if (listing) return;
  for (std::string_view file : operands) push_one(c, file, Access::Read, out);
  if (!operands.empty()) push_one(c, kCrontabSpool, Access::Write, out);
}

// ssh-keygen -f KEY: fingerprints (-l), public halves (-y, -e) and checks only use the key;
// making a key, changing its passphrase or comment writes it.
void ssh_keygen(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  static constexpr std::string_view kValued = "abCDEfFGIJjKmMNnOPrstVwYzZ";
  std::optional<std::string_view> key;
  bool only_uses = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a.size() < 2 || a.front() != '-') continue;
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (std::string_view("lyeBQ").find(a[k]) != std::string_view::npos) only_uses = true;
      if (kValued.find(a[k]) == std::string_view::npos) continue;
      const std::optional<std::string_view> value =
          k + 1 < a.size() ? std::optional(a.substr(k + 1))
                           : (i + 1 < args.size() ? std::optional(args[++i]) : std::nullopt);
      if (a[k] == 'f') key = value;
      break;
    }
  }
  if (key && !only_uses) push_one(c, *key, Access::Write, out);
}

// history -r or -n FILE reads the lines of FILE into the list; -a or -w FILE writes the list
// there. -s and -p take text, -d a position.
void history_file(const SimpleCommand& c, const Args& args, std::vector<ExtractedPath>& out) {
  std::optional<Access> access;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (options && a == "--") {
      options = false;
    } else if (options && a.size() >= 2 && a.front() == '-') {
      if (a.find_first_of("sp") != std::string_view::npos) return;
      if (a.find_first_of("rn") != std::string_view::npos) access = Access::Read;
      if (a.find_first_of("aw") != std::string_view::npos) access = Access::Write;
      if (a.back() == 'd') ++i;
    } else if (access) {
      push_one(c, a, *access, out);
      return;
    }
  }
}

void command_paths(const SimpleCommand& c, const IsFolder& is_folder,
                   std::vector<ExtractedPath>& out) {
  if (c.program.raw.find('/') != std::string::npos) {
    push_one(c, c.program.raw, Access::Exec, out);
  }
  const std::string& p = c.program.text;
  Args args = c.arg_texts();
  const Program* row = find_program(p);
  if (row == nullptr) {
    if (served_folder(c, args, out)) return;
    if (!p.empty()) guessed(c, args, out);
    return;
  }
  switch (row->special) {
    case Special::Copy:
      return copy_like(c, args, is_folder, out);
    case Special::Zip:
      return zip(c, args, out);
    case Special::Xxd:
      return xxd(c, args, out);
    case Special::RemoteCopy:
      return remote_copy(c, args, is_folder, out);
    case Special::Tar:
      return tar(c, args, out);
    case Special::Unzip:
      return unzip(c, args, out);
    case Special::SevenZip:
      return seven_zip(c, args, out);
    case Special::Curl:
      return curl(c, args, out);
    case Special::Dd:
      return dd(c, args, out);
    case Special::Crontab:
      return crontab(c, args, out);
    case Special::SshKeygen:
      return ssh_keygen(c, args, out);
    case Special::History:
      return history_file(c, args, out);
    case Special::None:
      break;
  }
  const Parsed parsed = parse_words(*row, args);
  for (const auto& [value, use] : parsed.values) push_use(c, value, use, false, out);
  const Args& ops = parsed.operands;
  const Use use = parsed.in_place ? Use::ReadWrite : row->operands;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    Use each = use;
    if (use == Use::InOut) each = i == 0 ? Use::Read : (i == 1 ? Use::Write : Use::None);
    if (use == Use::LastOut) each = i + 1 == ops.size() && i > 0 ? Use::Write : Use::Read;
    push_use(c, ops[i], each, parsed.recursive, out);
  }
}

// Archivers and compressors told to remove what they pack (tar --remove-files, zip -m, 7z a
// -sdel) and compressors that replace their input (gzip FILE leaves FILE.gz): each file they
// read from `first` on is deleted as well, a folder with all below it.
void removed_sources(const SimpleCommand& c, std::size_t first, std::vector<ExtractedPath>& out) {
  const std::string& p = c.program.text;
  // Most commands are none of these: their words are not looked at again.
  static constexpr std::string_view kRemovers =
      " tar bsdtar gtar zip 7z 7za 7zr gzip gunzip pigz bzip2 bunzip2 pbzip2 xz unxz lzma "
      "unlzma lzip compress uncompress ";
  if (p.empty() || p.find(' ') != std::string::npos) return;
  const std::size_t at = kRemovers.find(p);
  if (at == std::string_view::npos || kRemovers[at - 1] != ' ' || kRemovers[at + p.size()] != ' ') {
    return;
  }
  const Args args = c.arg_texts();
  bool removes = false;
  bool members_only = false;  // tar reads its -C folders too, which it keeps
  if (one_of(p, {"tar", "bsdtar", "gtar"})) {
    removes = std::any_of(args.begin(), args.end(), [](std::string_view a) {
      return a.size() > 5 && std::string_view("--remove-files").starts_with(a);
    });
    members_only = true;
  } else if (p == "zip") {
    removes = has_option(args, "m", "bntxiPZsO", {"move"});
  } else if (one_of(p, {"7z", "7za", "7zr"})) {
    removes = std::any_of(args.begin(), args.end(), [](std::string_view a) {
      return a.size() == 5 && a[0] == '-' && (a[1] | 0x20) == 's' && (a[2] | 0x20) == 'd' &&
             (a[3] | 0x20) == 'e' && (a[4] | 0x20) == 'l';
    });
  } else if (one_of(p, {"gzip", "gunzip", "pigz", "bzip2", "bunzip2", "pbzip2", "xz", "unxz",
                        "lzma", "unlzma", "lzip", "compress", "uncompress"})) {
    removes = !has_option(args, "kctl", "S", {"keep", "stdout", "to-stdout", "test", "list"});
  }
  if (!removes) return;
  const std::size_t end = out.size();
  for (std::size_t i = first; i < end; ++i) {
    if (out[i].access != Access::Read || (members_only && !out[i].below)) continue;
    ExtractedPath removed = out[i];
    removed.access = Access::Delete;
    removed.guessed = false;
    removed.recursive = removed.below;
    out.push_back(std::move(removed));
  }
}

// Takes the paths from `first` on in the folder their command runs in.
void place(const Folder& folder, std::size_t first, std::vector<ExtractedPath>& out) {
  for (std::size_t i = first; i < out.size(); ++i) {
    ExtractedPath& p = out[i];
    const bool relative = !is_anchored(p.path);
    p.folder_contents =
        (p.access == Access::Delete || p.below) && (p.path == "*" || p.path.ends_with("/*"));
    p.path = in_folder(folder, p.path);
    p.unknown_folder = relative && folder.kind == Folder::Kind::Unknown;
  }
}

}  // namespace

bool has_option(const Args& args, std::string_view letters, std::string_view valued,
                std::initializer_list<std::string_view> longs) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    if (a == "--") return false;
    if (a.size() < 2 || a.front() != '-') continue;
    if (a.starts_with("--")) {
      const std::string_view name = a.substr(2, a.find('=') - 2);
      for (std::string_view l : longs) {
        if (name.size() >= 2 && l.starts_with(name)) return true;
      }
      continue;
    }
    for (std::size_t k = 1; k < a.size(); ++k) {
      if (letters.find(a[k]) != std::string_view::npos) return true;
      if (valued.find(a[k]) != std::string_view::npos) {
        i += k + 1 == a.size() ? 1 : 0;
        break;
      }
    }
  }
  return false;
}

CopyArgs copy_args(const Args& args, bool install) {
  const std::string_view short_values = install ? "tSmog" : "tS";
  static constexpr std::array<std::string_view, 3> kLong = {"target-directory", "suffix", "backup"};
  static constexpr std::array<std::string_view, 3> kInstallLong = {"mode", "owner", "group"};
  CopyArgs out;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view a = args[i];
    const auto next = [&]() -> std::optional<std::string_view> {
      if (i + 1 >= args.size()) return std::nullopt;
      return args[++i];
    };
    if (!options || a.size() < 2 || a.front() != '-') {
      out.operands.push_back(a);
    } else if (a == "--") {
      options = false;
    } else if (a.starts_with("--")) {
      const std::size_t eq = a.find('=');
      const std::string_view name = a.substr(2, eq == std::string_view::npos ? eq : eq - 2);
      const bool valued = std::find(kLong.begin(), kLong.end(), name) != kLong.end() ||
                          (install && std::find(kInstallLong.begin(), kInstallLong.end(), name) !=
                                          kInstallLong.end());
      std::optional<std::string_view> value;
      if (eq != std::string_view::npos) {
        value = a.substr(eq + 1);
      } else if (valued) {
        value = next();
      }
      if (name == "target-directory") out.target = value;
      if (install && name == "directory") out.directories = true;
      if (!install && name.size() >= 2 &&
          (std::string_view("recursive").starts_with(name) ||
           std::string_view("archive").starts_with(name))) {
        out.recursive = true;
      }
    } else {
      for (std::size_t k = 1; k < a.size(); ++k) {
        if (install && a[k] == 'd') out.directories = true;
        if (!install && (a[k] == 'r' || a[k] == 'R' || a[k] == 'a')) out.recursive = true;
        if (short_values.find(a[k]) == std::string_view::npos) continue;
        const std::optional<std::string_view> value =
            k + 1 < a.size() ? std::optional(a.substr(k + 1)) : next();
        if (a[k] == 't') out.target = value;
        break;
      }
    }
  }
  return out;
}

std::string rule_path(const ExtractedPath& path) {
  if (!path.folder_contents) return path.path;
  if (path.path == "*") return ".";
  const std::string folder = path.path.substr(0, path.path.size() - 2);  // without "/*"
  return folder.empty() ? "/" : folder;
}

bool is_remote(std::string_view text) {
  if (text.starts_with("scp://") || text.starts_with("rsync://")) return true;
  std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view host = text.substr(0, colon);
  return !host.empty() && host.find('/') == std::string_view::npos && colon + 1 < text.size();
}

bool is_local_file(std::string_view text) {
  return !text.empty() && text != "-" && text.find("://") == std::string_view::npos;
}

std::vector<std::string_view> simple_positionals(std::span<const std::string_view> args,
                                                 std::span<const std::string_view> value_options) {
  std::vector<std::string_view> out;
  bool options = true;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    if (!options) {
      out.push_back(a);
      continue;
    }
    if (a == "--") {
      options = false;
      continue;
    }
    bool takes_value =
        std::find(value_options.begin(), value_options.end(), a) != value_options.end();
    if (takes_value) {
      ++i;  // its value goes with it
      continue;
    }
    bool attached =
        std::any_of(value_options.begin(), value_options.end(), [&](std::string_view o) {
          return a.size() > o.size() && a.starts_with(o) && a[o.size()] == '=';
        });
    if (attached || (a.size() >= 2 && a.front() == '-')) continue;
    out.push_back(a);
  }
  return out;
}

void push_one(const SimpleCommand& command, std::string_view text, Access access,
              std::vector<ExtractedPath>& out) {
  if (!is_local_file(text)) return;
  out.push_back(ExtractedPath{std::string(text), command.program.text, access});
  // A word that stands for all below a folder (find's "{}") makes every use of it, its
  // parts included (dd if={}), a use of all below it; the handlers pass views of the words.
  // The same holds for a word of unknown value.
  for (const shell::Word& w : command.args) {
    if (text.data() >= w.text.data() && text.data() < w.text.data() + w.text.size()) {
      out.back().below = w.below;
      out.back().unknown_value = w.dynamic && unknown_value_at(text) != std::string_view::npos;
      break;
    }
  }
}

std::optional<std::string_view> form_file(std::string_view text) {
  // "=@FILE" attaches the file, "=<FILE" sends its contents as the field's value.
  std::size_t at = text.find('=');
  if (at == std::string_view::npos || at + 1 >= text.size() ||
      (text[at + 1] != '@' && text[at + 1] != '<')) {
    return std::nullopt;
  }
  std::string_view file = text.substr(at + 2);
  file = file.substr(0, file.find(';'));
  if (!is_local_file(file)) return std::nullopt;
  return file;
}

std::vector<ExtractedPath> extract_paths(const shell::CommandTree& tree,
                                         const FolderTest& is_folder, const PathContext* ctx) {
  std::vector<ExtractedPath> out;
  std::vector<MadeLink> links;
  const std::vector<const SimpleCommand*> commands = tree.simple_commands();
  const FolderMap folders(tree, commands);
  for (const SimpleCommand* c : commands) {
    const Folder folder = program_folder(folders.of(*c), *c);
    const std::size_t first = out.size();
    IsFolder in_place;
    if (is_folder) {
      in_place = [&](std::string_view text) { return is_folder(in_folder(folder, text)); };
    }
    command_paths(*c, in_place, out);
    removed_sources(*c, first, out);
    place(folder, first, out);
    for (std::size_t i = first; i < out.size(); ++i) out[i].command_place = c->place;
    if (ctx != nullptr && c->program.text == "ln") {
      for (MadeLink& link : links_made(*c, folder, in_place)) {
        link.own_first = first;
        link.own_end = out.size();
        links.push_back(std::move(link));
      }
    }
  }
  // A command's own redirections are part of where it stands.
  std::unordered_map<const shell::Redirect*, std::optional<text::ByteSpan>> redirect_places;
  for (const SimpleCommand* c : commands) {
    for (const shell::Redirect& r : c->redirects) redirect_places.emplace(&r, c->place);
  }
  for (const shell::Redirect* r : tree.redirects()) {
    const std::string& target = r->target.text;
    if (!is_local_file(target)) continue;
    const std::size_t first = out.size();
    const Folder folder = folders.of(*r);
    const bool unknown =
        r->target.dynamic && unknown_value_at(target) != std::string_view::npos;
    auto add = [&](Access a) {
      out.push_back(ExtractedPath{target, std::nullopt, a});
      out.back().unknown_value = unknown;
    };
    switch (r->kind) {
      case RedirectKind::Read:
        add(Access::Read);
        break;
      case RedirectKind::Write:
      case RedirectKind::Append:
      case RedirectKind::WriteBoth:
      case RedirectKind::AppendBoth:
        add(Access::Write);
        break;
      case RedirectKind::ReadWrite:
        add(Access::Read);
        add(Access::Write);
        break;
      case RedirectKind::Dup:
      case RedirectKind::HereDoc:
      case RedirectKind::HereString:
        break;
    }
    place(folder, first, out);
    if (auto owner = redirect_places.find(r); owner != redirect_places.end()) {
      for (std::size_t i = first; i < out.size(); ++i) out[i].command_place = owner->second;
    }
  }
  if (!links.empty()) follow_made_links(links, *ctx, out);
  return out;
}

}  // namespace kestrove_core::paths::extract
