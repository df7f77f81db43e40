/*
 * Finds the scripts a shell command hands to interpreters and turns their text into further
 * actions: files read, written or deleted, hosts contacted and commands started. derived_actions
 * drives it: it parses the command, notes the texts the command itself writes and the files piped
 * into interpreters, then for each simple command picks a script, loads it with read_script and
 * passes it to derive_from. Those notes must be complete before the scripts are looked up. The
 * caller's `inspected` set is shared by the reads, so a path is loaded from disk once. Scripts are
 * matched as text and not run or parsed.
 */
#include "kestrove_core/engine/scripts.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <map>
#include <variant>

#include "engine/script_calls.hpp"
#include "kestrove_core/engine/patch_targets.hpp"
#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/shell/memo.hpp"
#include "kestrove_core/shell/parse.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::engine::scripts {

namespace {

using model::action::Action;
using model::decision::Decision;
using shell::RedirectKind;
using shell::SimpleCommand;

// Deno is kept apart from Node because its command line has subcommands; language_of brings the
// two together again once the script's text is known.
enum class Kind { Shell, Python, Node, Deno, Ruby, Perl, Awk, Php, Lua, R, Tcl, AppleScript };

// One row of the table that drives the scan. An option that carries script text stands in both
// option lists where positional words are searched too: the first list yields the text, the second
// makes first_positional step over it.
struct Interpreter {
  Kind kind;
  std::vector<std::string_view> programs;
  std::vector<std::string_view> inline_options;
  // Options that take the following word as their value. Without an entry here that word would be
  // mistaken for the script: `python -W ignore a.py` would yield ignore.
  std::vector<std::string_view> value_options;
  // Written in lower case, because they are searched in the lowered script, and ending just where
  // a quoted command may begin.
  std::vector<std::string_view> calls;
};

// The list is a function-local static, so the pointers interpreter_named gives out stay valid for
// the rest of the run.
const std::vector<Interpreter>& interpreters() {
  static const std::vector<std::string_view> kNodeCalls = {"execsync(", "child_process.exec(",
                                                           "child_process.execsync(", "deno.run("};
  static const std::vector<Interpreter> list = {
      {Kind::Shell, {".", "source", "sh", "zsh", "ksh", "ash", "bash", "dash", "mksh"}, {}, {}, {}},
      {Kind::Python,
       {"python", "pypy", "ipython"},
       {"-c"},
       {"-W", "-X", "--check-hash-based-pycs", "-Q"},
       {"os.system(", "os.popen(", "subprocess.run(", "subprocess.call(", "subprocess.popen(",
        "commands.getoutput("}},
      {Kind::Node,
       {"node", "nodejs", "bun", "tsx", "ts-node"},
       {"-e", "--eval", "-p", "--print"},
       {"-r", "--require", "--title", "--eval", "-e", "-p", "--print"},
       kNodeCalls},
      {Kind::Deno, {"deno"}, {}, {}, kNodeCalls},
      {Kind::Ruby,
       {"ruby"},
       {"-e"},
       {"-r", "-I", "-C", "-E", "-F", "-i", "-W", "-x", "-e"},
       {"system(", "%x(", "exec("}},
      {Kind::Perl, {"perl"}, {"-e", "-E"}, {"-I", "-e", "-E", "-M"}, {"system(", "exec(", "qx("}},
      {Kind::Php,
       {"php"},
       {"-r"},
       {"-c", "-d", "-z", "-r"},
       {"shell_exec(", "system(", "exec(", "passthru(", "popen(", "proc_open("}},
      {Kind::Lua, {"lua", "luajit"}, {"-e"}, {"-e", "-l"}, {"os.execute(", "io.popen("}},
      {Kind::R, {"Rscript"}, {"-e"}, {"-e"}, {"system(", "system2("}},
      {Kind::Tcl, {"tclsh", "wish"}, {}, {}, {"exec "}},
      {Kind::AppleScript, {"osascript"}, {"-e"}, {"-e", "-l", "-s"}, {"do shell script "}},
      {Kind::Awk,
       {"awk", "gawk", "mawk"},
       {"-e", "--source"},
       {"-f", "-v", "-F", "-i", "-l", "-e", "--file", "--assign", "--field-separator", "--include",
        "--load", "--source"},
       {"system("}},
  };
  return list;
}

// Markers are compared with lowered text and so must be lower case. The array size must equal the
// number of entries: a larger one leaves empty markers at the end, and an empty marker is found in
// every text.
constexpr std::array<std::string_view, 27> kNetworkMarkers = {
    "urlopen(",          "requests.get(",  "requests.post(", "requests.put(",
    "requests.request(", "httpx.",         "aiohttp.",       "socket.socket(",
    "socket.connect(",   ".connect((",     "fetch(",         "axios.",
    "net.createserver",  "net.connect",    "http.request",   "https.request",
    "websocket",         "xmlhttprequest", "net::http",      "tcpsocket",
    "udpsocket",         "httparty",       "lwp::",          "io::socket",
    "http::tiny",        "curl_easy",      "urllib.request"};

// Lower case as well, so $home/ matches $HOME/ in a script. A marker alone does not make a path;
// looks_like_path also asks for a slash, a backslash or a leading dot or tilde. The size must
// match the entries here too.
constexpr std::array<std::string_view, 23> kPathMarkers = {"~/",
                                                           "$home/",
                                                           "${home}/",
                                                           "/home/",
                                                           "/users/",
                                                           "/etc/",
                                                           ".ssh",
                                                           ".aws",
                                                           ".env",
                                                           ".npmrc",
                                                           ".pypirc",
                                                           ".netrc",
                                                           ".git-credentials",
                                                           "id_rsa",
                                                           "id_ed25519",
                                                           "id_ecdsa",
                                                           "kube/config",
                                                           "docker/config",
                                                           "launchagents",
                                                           ".zshrc",
                                                           ".bashrc",
                                                           ".profile",
                                                           "credentials"};

// An interpreter's name without its version: python3.12, pypy3, perl5.36 and lua5.4 are the
// interpreters python, pypy, perl and lua.
std::string_view family_name(std::string_view program) {
  std::string_view name = program;
  // Stops at one character, so the program name "." is not stripped to nothing and still finds the
  // shell row.
  while (name.size() > 1 && ((name.back() >= '0' && name.back() <= '9') || name.back() == '.')) {
    name.remove_suffix(1);
  }
  // A remainder of a single letter is too little to name an interpreter, so such a name is kept
  // whole: r2 stays r2, while python3.12 becomes python.
  return name.size() >= 2 && name != program ? name : program;
}

// The interpreter a program name runs (its folder and version left out), if the scan knows it.
const Interpreter* interpreter_named(std::string_view program) {
  // /usr/bin/python3 is looked up as python3. The comparison that follows is case-sensitive.
  if (const std::size_t slash = program.rfind('/'); slash != std::string_view::npos) {
    program.remove_prefix(slash + 1);
  }
  const std::string_view family = family_name(program);
  for (const Interpreter& i : interpreters()) {
    if (std::find(i.programs.begin(), i.programs.end(), family) != i.programs.end()) return &i;
  }
  return nullptr;
}

// Changes ASCII letters alone and keeps the length, so an offset found in the lowered text points
// at the same byte of the original. started_commands depends on that.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool starts_with(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

// Length of the Unicode White_Space character at `i`, or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Reads the byte at `i` without a check, so callers must pass an index inside the text.
  unsigned char c = b(i);
  if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
  // U+0085 and U+00A0, the two white space characters that take two bytes in UTF-8.
  if (c == 0xC2 && i + 1 < s.size() && (b(i + 1) == 0x85 || b(i + 1) == 0xA0)) return 2;
  if (i + 2 >= s.size()) return 0;
  unsigned char c1 = b(i + 1), c2 = b(i + 2);
  if (c == 0xE1 && c1 == 0x9A && c2 == 0x80) return 3;  // U+1680
  if (c == 0xE2 && c1 == 0x80 &&
      ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
    return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
  }
  if (c == 0xE2 && c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  if (c == 0xE3 && c1 == 0x80 && c2 == 0x80) return 3;  // U+3000
  return 0;
}

// Pieces are views into `s` and are not empty, since runs of white space add nothing. Other
// characters are stepped over byte by byte; that cannot split one wrongly, because the multi-byte
// spaces are recognised by their lead byte, which does not occur inside another character.
std::vector<std::string_view> split_on_space(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t n = space_at(s, i);
    if (n == 0) {
      ++i;
      continue;
    }
    if (i > start) out.push_back(s.substr(start, i - start));
    i += n;
    start = i;
  }
  if (start < s.size()) out.push_back(s.substr(start));
  return out;
}

std::optional<std::string> heredoc_of(const SimpleCommand& cmd) {
  for (const shell::Redirect& r : cmd.redirects) {
    // A here-document without a recorded body still counts as an empty one, so callers can tell it
    // from having none.
    if (r.kind == RedirectKind::HereDoc) return r.body.value_or("");
  }
  return std::nullopt;
}

bool is_output_to_file(RedirectKind k) {
  return k == RedirectKind::Write || k == RedirectKind::Append || k == RedirectKind::WriteBoth ||
         k == RedirectKind::AppendBoth;
}

// Copies the words, because first_positional and take_option_value work on spans of std::string.
std::vector<std::string> args_of(const SimpleCommand& cmd) {
  std::vector<std::string> out;
  for (std::string_view a : cmd.arg_texts()) out.emplace_back(a);
  return out;
}

// The script a command hands to an interpreter.
struct Script {
  // When true, `text` is the code itself and read_script touches no file; when false, it is a path
  // as the command spells it.
  bool is_inline = false;
  std::string text;  // inline text or path
};

// A "-" with a here-document means the document is the script. Without one the "-" is passed on as
// if it were a path, and the find_script that knows the piped files replaces it with the file on
// standard input, if there is one.
std::optional<Script> positional_or_stdin(std::optional<std::string> positional,
                                          const std::optional<std::string>& heredoc) {
  if (!positional) return std::nullopt;
  if (*positional == "-" && heredoc) return Script{true, *heredoc};
  return Script{false, *positional};
}

// Covers `sh FILE`, `. FILE`, a here-document and `sh < FILE`, in the order in which a named file
// wins over standard input.
std::optional<Script> shell_script(const SimpleCommand& cmd, const std::vector<std::string>& args,
                                   const std::optional<std::string>& heredoc) {
  const std::string& program = cmd.program.text;
  if (program == "." || program == "source") {
    if (args.empty()) return std::nullopt;
    if (starts_with(args[0], "-") && args[0] != "-") return std::nullopt;
    return positional_or_stdin(args[0], heredoc);
  }
  // With -c the script is a word of the command line, not a file, so the following words must not
  // be taken for one.
  if (cmd.has_flag("-c")) return std::nullopt;
  std::optional<std::string> positional;
  for (std::size_t i = 0; i < args.size() && !positional; ++i) {
    const std::string& a = args[i];
    // After "--" the next word is the script even if it begins with a dash.
    if (a == "--") {
      if (i + 1 < args.size()) positional = args[i + 1];
      break;
    }
    if (starts_with(a, "--") && a.find('=') != std::string::npos) continue;
    // A lone "-" passes this test and becomes the positional word, so that it can stand for
    // standard input.
    if (starts_with(a, "-") && a.size() > 1) continue;
    positional = a;
  }
  // A named file comes first: in `bash run.sh <<EOF` the document is what run.sh reads, not the
  // script.
  if (positional) return positional_or_stdin(positional, heredoc);
  if (heredoc) return Script{true, *heredoc};
  for (const shell::Redirect& r : cmd.redirects) {
    if (r.kind == RedirectKind::Read) return Script{false, r.target.text};
  }
  return std::nullopt;
}

// Short options may be joined, so -Im counts as -m does, while a long option that merely contains
// the letter does not. A "--" ends the options.
bool runs_module(const std::vector<std::string>& args) {
  for (const std::string& a : args) {
    if (a == "--") return false;
    if (starts_with(a, "-") && !starts_with(a, "--") && a.find('m') != std::string::npos) {
      return true;
    }
  }
  return false;
}

// Declared ahead because the overload with the piped files calls this one before its definition.
std::optional<Script> find_script(const Interpreter& in, const SimpleCommand& cmd);

// Interpreters whose standard input is one file: `cat FILE | python3` reads its script from
// FILE as `python3 < FILE` does.
using Fed = std::map<const SimpleCommand*, std::string>;

// Walks the tree and records, for two neighbouring plain commands in a pipeline, the file that cat
// feeds into the next one. It goes down into lists, subshells, groups and compound bodies, so
// `(cat a.py | python3)` is found as well; a simple command by itself adds nothing.
void collect_fed(const shell::Node& node, Fed& fed) {
  std::visit(
      [&](const auto& n) {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, shell::Pipeline>) {
          for (std::size_t i = 0; i < n.stages.size(); ++i) {
            collect_fed(n.stages[i], fed);
            if (i == 0) continue;
            const auto* feeder = std::get_if<SimpleCommand>(&n.stages[i - 1].value);
            const auto* reader = std::get_if<SimpleCommand>(&n.stages[i].value);
            // Another program could change the text on its way, so just a plain cat ties the
            // reader to a file.
            if (feeder == nullptr || reader == nullptr || feeder->program.text != "cat") continue;
            std::vector<std::string_view> files;
            for (std::string_view a : feeder->arg_texts()) {
              if (a != "--") files.push_back(a);
            }
            // One file and no option: `cat a b | sh` runs a joined text and `cat -n a | sh` a
            // changed one, and neither is the text of a single file.
            if (files.size() == 1 && !files[0].starts_with('-')) {
              fed[reader] = std::string(files[0]);
            }
          }
        } else if constexpr (std::is_same_v<T, shell::List>) {
          collect_fed(*n.left, fed);
          collect_fed(*n.right, fed);
        } else if constexpr (std::is_same_v<T, shell::Subshell> ||
                             std::is_same_v<T, shell::Group>) {
          collect_fed(*n.body, fed);
        } else if constexpr (std::is_same_v<T, shell::Compound>) {
          for (const shell::Node& b : n.body) collect_fed(b, fed);
        }
      },
      node.value);
}

// The file an interpreter reads its script from on standard input, if one is known.
std::optional<std::string> stdin_file(const SimpleCommand& cmd, const Fed& fed) {
  for (const shell::Redirect& r : cmd.redirects) {
    // A redirect without a number is standard input, as is `0<`; `3< file` is left out.
    if (r.kind == RedirectKind::Read && (!r.fd || *r.fd == 0)) return r.target.text;
  }
  // Looked up after the redirects, because in a shell `cat a | sh < b` reads b.
  if (auto it = fed.find(&cmd); it != fed.end()) return it->second;
  return std::nullopt;
}

std::optional<Script> find_script(const Interpreter& in, const SimpleCommand& cmd, const Fed& fed) {
  // `sh -s ARGS` reads its script from standard input; the words after it are its arguments.
  const bool from_stdin = in.kind == Kind::Shell && cmd.has_flag("-s") && !cmd.has_flag("-c");
  if (from_stdin) {
    // A plain `sh -s` with neither a document nor a known file ends in nothing here; going on
    // would take its first argument for a script file.
    if (auto heredoc = heredoc_of(cmd)) return Script{true, *heredoc};
    if (auto file = stdin_file(cmd, fed)) return Script{false, *file};
    return std::nullopt;
  }
  // Ask the command line first, then use standard input to fill in what it leaves open.
  std::optional<Script> found = find_script(in, cmd);
  if (found && (found->is_inline || found->text != "-")) return found;
  // Under `python -m` and `sh -c` standard input is data for the module or the command and not the
  // script, so this check must come before the input file is used.
  if (!found && ((in.kind == Kind::Python && runs_module(args_of(cmd))) ||
                 (in.kind == Kind::Shell && cmd.has_flag("-c")))) {
    return std::nullopt;
  }
  // Reached with no script named or with a bare "-": `cat a.py | python3 -` yields a.py here.
  if (auto file = stdin_file(cmd, fed)) return Script{false, *file};
  // With no known input file this is nothing, or the "-" unchanged.
  return found;
}

// Chooses the script from the command's words and its here-document alone. Text given by an option
// comes before a file name, and a file name before the here-document.
std::optional<Script> find_script(const Interpreter& in, const SimpleCommand& cmd) {
  const std::vector<std::string> args = args_of(cmd);
  const std::optional<std::string> heredoc = heredoc_of(cmd);
  switch (in.kind) {
    case Kind::Shell:
      return shell_script(cmd, args, heredoc);
    case Kind::Deno: {
      if (!args.empty() && (args[0] == "eval" || args[0] == "repl")) {
        // `deno eval CODE` carries its code in the second word. If that word is missing, empty or
        // an option, a here-document is tried instead.
        if (args.size() > 1 && !args[1].empty() && !starts_with(args[1], "-")) {
          return Script{true, args[1]};
        }
        if (heredoc) return Script{true, *heredoc};
        return std::nullopt;
      }
      static constexpr std::array<std::string_view, 6> kSubcommands = {
          "run", "test", "task", "check", "bundle", "compile"};
      std::span<const std::string> rest(args);
      if (!args.empty() &&
          std::find(kSubcommands.begin(), kSubcommands.end(), args[0]) != kSubcommands.end()) {
        // Drops the subcommand so that `deno run main.ts` and `deno main.ts` both yield main.ts.
        rest = rest.subspan(1);
      }
      return positional_or_stdin(first_positional(rest, {}), heredoc);
    }
    case Kind::Awk: {
      // The program is the first word that is not an option, unless -f names a file of it.
      if (auto code = take_option_value(args, in.inline_options)) return Script{true, *code};
      static constexpr std::array<std::string_view, 2> kFileOptions = {"-f", "--file"};
      if (auto file = take_option_value(args, kFileOptions)) return Script{false, *file};
      // In `awk -F : '{print $1}' data.txt` the value list makes the search skip -F and its colon,
      // so the quoted program is found. The data file after it is not looked at.
      if (auto program = first_positional(args, in.value_options)) return Script{true, *program};
      return std::nullopt;
    }
    default:
      break;
  }
  // Must precede the search for a file: after `-c CODE` the other words are arguments of the code.
  if (auto code = take_option_value(args, in.inline_options)) return Script{true, *code};
  // -m is not listed as taking a value, so without this stop `python -m pytest` would name a
  // script file called pytest.
  if (in.kind == Kind::Python && runs_module(args)) return std::nullopt;
  // `bun run x.ts` names its script one word later than `bun x.ts`.
  if (cmd.program.text == "bun" && !args.empty() && args[0] == "run") {
    return positional_or_stdin(first_positional(std::span(args).subspan(1), in.value_options),
                               heredoc);
  }
  if (auto script = positional_or_stdin(first_positional(args, in.value_options), heredoc)) {
    return script;
  }
  // Used when no word names a script, as in `python3 <<EOF`.
  if (heredoc) return Script{true, *heredoc};
  return std::nullopt;
}

// Where a script file named by `text` in a command run in `base` lies.
std::string script_file(const std::string& text, const paths::PathContext& ctx,
                        const std::string& base) {
  // If the path context gives no normalized form, an absolute path is kept as it is and a relative
  // one is taken from the command's folder.
  if (auto normalized = ctx.normalize(text)) return *normalized;
  return starts_with(text, "/") ? text : paths::join(base, text);
}

// The path a command's program is named by, when it is one (./build.sh, scripts/run, /opt/x):
// such a program is a file the kernel starts, not a name looked up in PATH.
std::optional<std::string> program_path(const SimpleCommand& cmd) {
  // Works on the word as typed, with its quotes removed, so a quoted "./my run.sh" keeps its
  // space.
  std::string raw;
  for (char c : cmd.program.raw) {
    if (c != '"' && c != '\'') raw.push_back(c);
  }
  // Without a slash the name is looked up in PATH. With a dollar sign, backquote or backslash
  // left, the shell would still change the word, so the real path is not known.
  if (raw.find('/') == std::string::npos || raw.find_first_of("$`\\") != std::string::npos) {
    return std::nullopt;
  }
  return raw;
}

// The interpreter the kernel runs a program file with: the one its "#!" line names (through
// env, as `#!/usr/bin/env python3`), or a shell for text without that line, which the shell
// then runs itself. Nothing for a compiled program, a missing file or an interpreter the scan
// does not know.
const Interpreter* started_by(const std::string& program, const paths::PathContext& ctx,
                              const std::string& base) {
  const std::string path = script_file(program, ctx, base);
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, and O_NOCTTY
  // keeps a terminal from becoming the controlling one.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return nullptr;
  struct stat st;
  // Just the start of the file is needed; a "#!" line longer than this is cut.
  char head[256];
  // Stays -1 when fstat fails or the file is not a regular one, so both cases leave through the
  // same check after the descriptor is closed.
  ssize_t got = -1;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    do {
      got = ::read(fd, head, sizeof head);
    } while (got < 0 && errno == EINTR);
  }
  ::close(fd);
  if (got < 0) return nullptr;
  const std::string_view start(head, static_cast<std::size_t>(got));
  if (!start.starts_with("#!")) {
    // A compiled program (or any file with a NUL in its start) is not a script.
    if (start.find('\0') != std::string_view::npos || start.empty()) return nullptr;
    return interpreter_named("sh");
  }
  // For "#!/bin/sh" and a newline at index 9, this takes 7 characters from index 2: /bin/sh.
  // Without a newline the count becomes a huge number, which substr cuts down to the end of the
  // text.
  const std::vector<std::string_view> words = split_on_space(start.substr(2, start.find('\n') - 2));
  if (words.empty()) return nullptr;
  std::size_t at = 0;
  if (words[0] == "env" || words[0].ends_with("/env")) {
    // env's own options and assignments come before the program it runs.
    for (at = 1; at < words.size(); ++at) {
      // In `env -S A=1 python3 -u` the words -S and A=1 are passed over and python3 is picked.
      const std::string_view w = words[at];
      if (!starts_with(w, "-") && w.find('=') == std::string_view::npos) break;
    }
    if (at >= words.size()) return nullptr;
  }
  return interpreter_named(words[at]);
}

using Written = std::map<std::string, std::string>;

// The script's text, nothing (missing, or already read in this evaluation) or the error.
tl::expected<std::optional<std::string>, ScriptScanError> read_script(
    const Script& script, const Written& written, const paths::PathContext& ctx,
    const std::string& base, std::set<std::string>& inspected) {
  // Text over the cap is reported as an error with its size and is not scanned in part, so the
  // caller learns that the script was not examined.
  auto too_large = [](std::uint64_t n) {
    return tl::unexpected(ScriptScanError{ScriptScanError::Kind::TooLarge, n});
  };
  const auto unreadable = tl::unexpected(ScriptScanError{ScriptScanError::Kind::Unreadable, 0});
  if (script.is_inline) {
    if (script.text.size() > kScanCap) return too_large(script.text.size());
    return script.text;
  }
  // A file the same command writes is taken from the text it writes, since the disk may still hold
  // nothing or an older text. The lookup uses the path as spelled in the command and comes before
  // `inspected`, so such a text can be read again.
  if (auto it = written.find(script.text); it != written.end()) {
    if (it->second.size() > kScanCap) return too_large(it->second.size());
    return it->second;
  }
  const std::string path = script_file(script.text, ctx, base);
  // The path is entered before the file is opened, so a second mention yields nothing even if the
  // first attempt failed. This is also what stops a script that runs itself from being read again
  // and again.
  if (!inspected.insert(path).second) return std::optional<std::string>();

  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    // A missing file has nothing to run and is no error. Other failures, such as a denied
    // permission, are reported.
    if (errno == ENOENT) return std::optional<std::string>();
    return unreadable;
  }
  // A folder, FIFO or device is never read: it could block the hook or never end.
  if (!S_ISREG(st.st_mode)) return unreadable;
  // Turns a large file away before a buffer is allocated or a byte is read.
  if (static_cast<std::uint64_t>(st.st_size) > kScanCap) return too_large(st.st_size);

  int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return std::optional<std::string>();
    return unreadable;
  }
  // One byte more than the cap, so that a file that grew after the size check shows itself by
  // filling the extra byte.
  std::string data(kScanCap + 1, '\0');
  std::size_t got = 0;
  // Checked again on the open descriptor, because the path may name another file by now.
  bool failed = ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode);
  while (!failed && got < data.size()) {
    ssize_t n = ::read(fd, data.data() + got, data.size() - got);
    // A signal that interrupts the read is no failure; the same read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  if (failed) return unreadable;
  // The size reported here is the cap plus one, the number of bytes read, and not the file's full
  // size.
  if (got > kScanCap) return too_large(got);
  data.resize(got);
  // The scan works on text, so a binary or otherwise encoded file is an error and not an empty
  // result.
  if (!text::is_utf8(data)) return unreadable;
  return std::optional<std::string>(std::move(data));
}

// Quoted strings of a script: each quote opens a string running to the next unescaped same
// quote (or the end); a backslash escapes the next character.
std::vector<std::string> quoted_strings(std::string_view s) {
  // Knows no language: comments are not skipped, and a lone apostrophe opens a string that runs to
  // the next one.
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    const char q = s[i];
    if (q != '"' && q != '\'') {
      ++i;
      continue;
    }
    std::size_t j = i + 1;
    while (j < s.size() && s[j] != q) j += s[j] == '\\' ? 2 : 1;
    j = std::min(j, s.size());
    std::string_view body = s.substr(i + 1, j - i - 1);
    // Empty strings and those over 511 bytes are dropped, as they are unlikely to be a path.
    if (!body.empty() && body.size() <= 511) {
      std::string clean;
      for (char c : body) {
        if (c != '\\') clean.push_back(c);
      }
      out.push_back(std::move(clean));
    }
    // Starts again behind the closing quote, so that quote does not open a string of its own.
    i = j + 1;
  }
  return out;
}

// Strips just the ends: {~/.ssh/config}, becomes ~/.ssh/config, and brackets inside the word stay.
std::string_view trim_punctuation(std::string_view t) {
  constexpr std::string_view kTrim = "(),:;[]{}";
  while (!t.empty() && kTrim.find(t.front()) != std::string_view::npos) t.remove_prefix(1);
  while (!t.empty() && kTrim.find(t.back()) != std::string_view::npos) t.remove_suffix(1);
  return t;
}

void network_actions(std::string_view script, const Action& parent, std::vector<Action>& out) {
  bool found = false;
  std::size_t pos = 0;
  constexpr std::string_view kStops = "\"'),<>]}";
  while (pos < script.size()) {
    std::size_t https = script.find("https://", pos);
    std::size_t http = script.find("http://", pos);
    // A missing scheme gives npos, the largest value, so min picks the one that was found, and
    // npos means neither is left.
    std::size_t start = std::min(https, http);
    if (start == std::string_view::npos) break;
    const std::size_t scheme = start == https ? 8 : 7;
    std::size_t end = start;
    while (end < script.size() && space_at(script, end) == 0 &&
           kStops.find(script[end]) == std::string_view::npos) {
      ++end;
    }
    std::string_view url = script.substr(start, end - start);
    // Goes on behind this address, and at least one character further, so the loop moves ahead in
    // each round.
    pos = std::max(end, start + 1);
    // Needs more than three characters after the scheme: a host written a.b is passed over, a.io
    // is kept.
    if (url.size() <= scheme + 3) continue;
    while (!url.empty() && url.back() == '.') url.remove_suffix(1);
    model::action::Network net;
    net.url = std::string(url);
    net.host = url_host(url);
    // The method is not read from the script; GET is filled in for each address found.
    net.method = "GET";
    out.push_back(Action{parent.context, net});
    found = true;
  }
  if (!found) {
    model::action::Network net;
    net.host = "script-network";
    net.method = "CONNECT";
    out.push_back(Action{parent.context, net});
  }
}

// Finds calls that take a command line as one quoted string. The call is searched in `lowered` and
// the command is cut from `script`, which works because both have the same offsets. Calls given a
// list of words are left to started_word_lists.
void started_commands(const Interpreter& in, std::string_view script, std::string_view lowered,
                      const Action& parent, const std::string& base, std::vector<Action>& out) {
  for (std::string_view call : in.calls) {
    for (std::size_t at = lowered.find(call); at != std::string_view::npos;
         at = lowered.find(call, at + 1)) {
      std::size_t i = at + call.size();
      while (i < script.size() && (script[i] == ' ' || script[i] == '\t' || script[i] == '\n' ||
                                   script[i] == '\f' || script[i] == '\r')) {
        ++i;
      }
      // A variable or other computed argument has no text to judge, so the call is passed over.
      if (i >= script.size() || (script[i] != '"' && script[i] != '\'')) continue;
      const char q = script[i];
      std::size_t j = i + 1;
      while (j < script.size() && script[j] != q) j += script[j] == '\\' ? 2 : 1;
      j = std::min(j, script.size());
      // For os.system("ls -l") the call is 10 characters long, the quote stands at 10 and its
      // partner at 16, so 5 characters from 11 are taken: ls -l. Escapes stay as the script writes
      // them.
      out.push_back(shell_action(std::string(script.substr(i + 1, j - i - 1)), parent, base));
    }
  }
}

// awk runs a command string it prints into (`print x | "cmd"`, `|&` too) or reads from
// (`"cmd" | getline`).
void awk_pipes(std::string_view script, const Action& parent, const std::string& base,
               std::vector<Action>& out) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '"') continue;
    std::size_t j = i + 1;
    while (j < script.size() && script[j] != '"') j += script[j] == '\\' ? 2 : 1;
    j = std::min(j, script.size());
    // Looks to the left of the string for | or |&, with blanks between allowed, as in `print x |
    // "sort -u"`.
    std::size_t before = i;
    while (before > 0 && blank(script[before - 1])) --before;
    bool piped = before > 0 && script[before - 1] == '|';
    if (!piped && before > 1 && script[before - 1] == '&' && script[before - 2] == '|') {
      piped = true;
    }
    std::size_t after = j + 1;
    while (after < script.size() && blank(script[after])) ++after;
    // To the right a bar is not enough: getline must follow it for the string to be a command, as
    // in `"date" | getline d`.
    if (!piped && after < script.size() && script[after] == '|') {
      std::size_t next = after + 1;
      if (next < script.size() && script[next] == '&') ++next;
      while (next < script.size() && blank(script[next])) ++next;
      piped = script.substr(next).starts_with("getline");
    }
    if (piped)
      out.push_back(shell_action(std::string(script.substr(i + 1, j - i - 1)), parent, base));
    // Puts the index on the closing quote, and the loop's step then moves past it, so it is not
    // read as an opening one.
    i = j;
  }
}

// Calls and modes by which scripts in these languages change or remove files. A path a script
// names cannot be tied to the call that uses it, so once a script changes files, each path it
// names is judged as changed too: a one-line `open(path, "w")` must not pass as a read.
// A hard link made to a file is a change of it: whatever is written through the new name is
// written into the file (os.link, perl's link, File.link, fs.link and fs.linkSync,
// Path.hardlink_to and link_to).
constexpr std::array<std::string_view, 33> kWriteMarkers = {
    "put_contents", "file.create", "write",      "appendfile", "'w'",       "\"w\"",
    "'a'",          "\"a\"",       "'wb'",       "\"wb\"",     "'ab'",      "\"ab\"",
    "'w+'",         "\"w+\"",      "'r+'",       "\"r+\"",     "rename",    "os.replace(",
    "truncate",     "chmod",       "chown",      "symlink",    "link(",     "link \"",
    "link '",       "link $",      "linksync(",  "link_to(",   "copyfile",  "shutil.copy",
    "shutil.move",  "fileutils.",  "cpsync("};
// Searched in lowered text, so rmsync finds rmSync. A hit marks each path the script names as
// deleted, without depth; the exact calls are added separately by code_deletes.
constexpr std::array<std::string_view, 6> kDeleteMarkers = {"unlink", "remove", "rmtree",
                                                            "rmsync", "rmdir",  "delete"};

// Whether a candidate names something in the home folder: its absolute form counts as much as
// "~/" does, wherever the home folder is.
bool in_home(std::string_view candidate, std::string_view home) {
  while (!candidate.empty() && space_at(candidate, 0) == 1) candidate.remove_prefix(1);
  // A home folder of "/" is ruled out, or each absolute path would count. With /home/u as home,
  // /home/u/a counts, while /home/u/ names nothing inside it and /home/user2/a fails on the slash.
  return home.size() > 1 && home.front() == '/' && candidate.size() > home.size() + 1 &&
         candidate.starts_with(home) && candidate[home.size()] == '/' &&
         candidate.find('\n') == std::string_view::npos && candidate.size() <= 512;
}

// Kinds mapped to Other are still scanned for paths, network markers and their own calls.
Language language_of(Kind kind) {
  switch (kind) {
    case Kind::Python:
      return Language::Python;
    case Kind::Node:
    case Kind::Deno:
      return Language::Node;
    case Kind::Ruby:
      return Language::Ruby;
    case Kind::Perl:
      return Language::Perl;
    case Kind::Php:
      return Language::Php;
    default:
      return Language::Other;
  }
}

// A shell script becomes one Shell action holding its whole text, for which derived_actions can be
// called in turn. For other languages the actions come from several independent passes, and one
// call may be reported by more than one of them.
void derive_from(const Interpreter& in, const std::string& script, const Action& parent,
                 const std::string& base, std::string_view home, std::vector<Action>& out) {
  if (in.kind == Kind::Shell) {
    out.push_back(shell_action(script, parent, base));
    return;
  }
  const std::string lowered = ascii_lower(script);
  const auto any_in = [&](const auto& markers) {
    return std::any_of(markers.begin(), markers.end(),
                       [&](std::string_view m) { return lowered.find(m) != std::string::npos; });
  };
  // awk prints into a file with `> "path"`, perl opens one with ">path" or '>'.
  const bool redirects =
      (in.kind == Kind::Awk || in.kind == Kind::Perl) &&
      (lowered.find("> \"") != std::string::npos || lowered.find(">\"") != std::string::npos ||
       lowered.find("\">") != std::string::npos || lowered.find("'>") != std::string::npos);
  // Both flags hold for the script as a whole, so they must be settled before the first path is
  // considered.
  const bool writes = any_in(kWriteMarkers) || redirects;
  const bool deletes = any_in(kDeleteMarkers);
  // Quoted strings and space-separated words overlap, so a spelling already handled is skipped.
  std::set<std::string> used;
  // For open('/etc/x', 'w') the quoted /etc/x gives a FileRead and, because 'w' is a write marker,
  // a FileWrite too. The read is added in each case.
  auto consider = [&](std::string_view candidate) {
    if (!looks_like_path(candidate) && !in_home(candidate, home)) return;
    if (!used.insert(std::string(candidate)).second) return;
    out.push_back(Action{parent.context, model::action::FileRead{std::string(candidate)}});
    if (writes) {
      out.push_back(Action{parent.context, model::action::FileWrite{std::string(candidate)}});
    }
    if (deletes) {
      out.push_back(Action{parent.context, model::action::FileDelete{std::string(candidate)}});
    }
  };
  // Perl and awk put the open mode in front of the path (">>~/.profile", "+<file").
  const auto consider_opened = [&](std::string_view candidate) {
    consider(candidate);
    // For ">>~/.profile" this is 2, so ~/.profile is considered as well as the whole string. It is
    // 0 when no mode stands in front and npos when nothing but mode characters is there.
    const std::size_t start = candidate.find_first_not_of("+<>| ");
    if (start != 0 && start != std::string_view::npos) consider(candidate.substr(start));
  };
  // Quoted strings keep paths with spaces together; the split into words that follows catches
  // paths written without quotes.
  for (const std::string& q : quoted_strings(script)) consider_opened(q);
  for (std::string_view token : split_on_space(script)) consider_opened(trim_punctuation(token));

  // The exact deletes, with their depth: a folder a call takes away whole is judged as
  // `rm -r` of it would be.
  for (CodeDelete& d : code_deletes(language_of(in.kind), script)) {
    out.push_back(
        Action{parent.context, model::action::FileDelete{std::move(d.path), d.recursive}});
  }
  // Commands given as word lists come back as shell text, so they are judged by the same path as a
  // command typed in a shell.
  for (const std::string& command : started_word_lists(language_of(in.kind), script)) {
    out.push_back(shell_action(command, parent, base));
  }

  const bool networked =
      std::any_of(kNetworkMarkers.begin(), kNetworkMarkers.end(),
                  [&](std::string_view m) { return lowered.find(m) != std::string::npos; });
  // Addresses are collected just when a network marker is present; a link in a comment of an
  // otherwise local script adds nothing.
  if (networked) network_actions(script, parent, out);
  started_commands(in, script, lowered, parent, base, out);
  if (in.kind == Kind::Awk) awk_pipes(script, parent, base, out);
}

}  // namespace

namespace {

// The files a `git apply` writes: the targets of each patch it reads (a file, or the
// here-document or file on its standard input), in the folder git applies them in.
tl::expected<std::vector<std::string>, ScriptScanError> applied_files(
    const patch::ApplyCall& call, const SimpleCommand& cmd, const Written& written,
    const paths::PathContext& ctx, const std::string& cwd, std::set<std::string>& inspected) {
  // The call's folder is the base both for finding the patch files and for the targets named in
  // them.
  const std::string base = call.folder.empty() ? cwd : paths::join(cwd, call.folder);
  std::vector<Script> patches;
  for (const std::string& file : call.patches) patches.push_back(Script{false, file});
  // Standard input is read just when no patch file is named.
  if (patches.empty()) {
    if (std::optional<std::string> doc = heredoc_of(cmd)) patches.push_back(Script{true, *doc});
    for (const shell::Redirect& r : cmd.redirects) {
      if (r.kind == RedirectKind::Read && (!r.fd || *r.fd == 0)) {
        patches.push_back(Script{false, r.target.text});
      }
    }
  }
  std::vector<std::string> out;
  for (const Script& p : patches) {
    auto text = read_script(p, written, ctx, base, inspected);
    if (!text) return tl::unexpected(text.error());
    // A patch that is missing or was already read adds no targets.
    if (!*text) continue;
    for (const std::string& target : patch::patch_targets(**text, call)) {
      // Relative targets are joined to the folder and cleaned of dot parts by text alone; absolute
      // ones are kept as written.
      out.push_back(target.starts_with("/") ? target
                                            : paths::lexical_normalize(paths::join(base, target)));
    }
  }
  return out;
}

}  // namespace

// Wraps command text as an action with the parent's context, so commands found in a script are
// judged in the same setting as the command that ran it.
Action shell_action(const std::string& command, const Action& parent, const std::string& cwd) {
  model::action::Shell sh;
  sh.raw = command;
  sh.cwd = cwd;
  if (auto tree = shell::parse_memo(command)) {
    sh.argv_tree = tree->to_argv_tree();
    sh.obfuscation = tree->flags.to_vec();
  } else {
    // Text that does not parse is kept as an unparsed node, so the command is not lost.
    sh.argv_tree = model::action::ArgvTree{model::action::UnparsedNode{command}};
  }
  return Action{parent.context, std::move(sh)};
}

// Returns the first word that is neither an option nor the value of a listed one: with -W listed,
// `-W ignore a.py` gives a.py.
std::optional<std::string> first_positional(std::span<const std::string> args,
                                            std::span<const std::string_view> value_options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      if (i + 1 < args.size()) return args[i + 1];
      return std::nullopt;
    }
    // Compares the whole word. A value joined to its option, as in -Wignore, is one word and is
    // passed over as an ordinary option.
    if (std::find(value_options.begin(), value_options.end(), a) != value_options.end()) {
      ++i;
      continue;
    }
    // Lets through a lone "-", which callers read as standard input, as well as one-letter names
    // and an empty word.
    if (a.size() < 2) return a;
    if (starts_with(a, "--") && a.find('=') != std::string::npos) continue;
    if (!starts_with(a, "-")) return a;
  }
  return std::nullopt;
}

// Accepts three spellings, shown for -c and --eval: `-c CODE`, `--eval=CODE` and `-cCODE`. Words
// are tried from left to right, so the earliest option wins.
std::optional<std::string> take_option_value(std::span<const std::string> args,
                                             std::span<const std::string_view> options) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    for (std::string_view opt : options) {
      if (a == opt) {
        if (i + 1 < args.size()) return args[i + 1];
        // An option at the end of the line has no value, and the search stops there.
        return std::nullopt;
      }
      // Tested before the joined form, so -e=x gives x and not =x.
      if (starts_with(a, opt) && a.size() > opt.size() && a[opt.size()] == '=') {
        return a.substr(opt.size() + 1);
      }
      // Just for options of a dash and one letter: -cprint(1) gives print(1).
      if (opt.size() == 2 && opt != "--" && a.size() >= 3 && starts_with(a, opt)) {
        return a.substr(2);
      }
    }
  }
  return std::nullopt;
}

// Judges a trimmed copy, while callers keep the candidate as it was given. The text needs both a
// marker and the shape of a path.
bool looks_like_path(std::string_view raw) {
  std::size_t b = 0;
  std::size_t e = raw.size();
  while (b < e && space_at(raw, b) > 0) b += space_at(raw, b);
  // Trailing white space: step back over ASCII and the multi-byte forms alike.
  while (e > b) {
    // A space of several bytes is recognised from its first byte, so it is tested one, two and
    // three bytes back. The length tests keep the view from reaching before `b`.
    if (space_at(raw, e - 1) == 1) {
      --e;
    } else if (e - b >= 2 && space_at(raw, e - 2) == 2) {
      e -= 2;
    } else if (e - b >= 3 && space_at(raw, e - 3) == 3) {
      e -= 3;
    } else {
      break;
    }
  }
  const std::string_view t = raw.substr(b, e - b);
  // Bounds are in bytes: 3 to 512. A line break marks a block of text and not a path.
  if (t.size() < 3 || t.size() > 512 || t.find('\n') != std::string_view::npos) return false;
  // An address may well contain a marker such as credentials, but it is no local file.
  if (starts_with(t, "http://") || starts_with(t, "https://") || starts_with(t, "ftp://")) {
    return false;
  }
  const std::string lowered = ascii_lower(t);
  const bool marked =
      std::any_of(kPathMarkers.begin(), kPathMarkers.end(),
                  [&](std::string_view m) { return lowered.find(m) != std::string::npos; });
  if (!marked) return false;
  // process.env holds the marker .env but has no slash and starts with a letter, so it is refused;
  // .env by itself and ~/.aws/credentials pass.
  return t.find('/') != std::string_view::npos || t.find('\\') != std::string_view::npos ||
         t.front() == '.' || t.front() == '~';
}

std::optional<std::string> url_host(std::string_view url) {
  std::string_view rest;
  if (starts_with(url, "https://")) {
    rest = url.substr(8);
  } else if (starts_with(url, "http://")) {
    rest = url.substr(7);
  } else {
    return std::nullopt;
  }
  // The path is cut off first, since it may hold an @ or a colon of its own. After the scheme,
  // u:p@host:8443/a becomes u:p@host:8443, then host:8443, then host.
  rest = rest.substr(0, rest.find_first_of("#/?"));
  if (std::size_t at = rest.rfind('@'); at != std::string_view::npos) rest.remove_prefix(at + 1);
  // Must come after the user part is removed, or the colon before a password would end the host
  // too early.
  rest = rest.substr(0, rest.find(':'));
  if (rest.empty()) return std::nullopt;
  return std::string(rest);
}

// Gives the actions for one level of scripts. An action that is no shell command, or one that does
// not parse, gives an empty list; a script that cannot be read or is too large ends the whole call
// with an error, and what was gathered so far is dropped. When `from_file` is given, it ends up
// with one entry per returned action.
tl::expected<std::vector<Action>, ScriptScanError> derived_actions(
    const Action& action, const model::context::AgentContext& context,
    const paths::PathContext& ctx, std::set<std::string>& inspected, std::vector<bool>* from_file) {
  std::vector<Action> out;
  const auto* sh = std::get_if<model::action::Shell>(&action.kind);
  if (sh == nullptr) return out;
  auto tree = shell::parse_memo(sh->raw);
  if (!tree) return out;
  const std::string base = sh->cwd.empty() ? context.cwd : sh->cwd;
  // These point into `tree`, as the keys of `fed` do, so `tree` must stay alive until the loop
  // over them ends.
  const std::vector<const SimpleCommand*> cmds = tree->simple_commands();

  Fed fed;
  collect_fed(tree->root, fed);
  Written written;
  // A separate pass before scripts are looked up, so that `echo 'ls' > a.sh; sh a.sh` finds the
  // text of a.sh.
  for (const SimpleCommand* cmd : cmds) {
    std::optional<std::string> text = heredoc_of(*cmd);
    if (!text && (cmd->program.text == "echo" || cmd->program.text == "printf")) {
      std::string joined;
      for (std::string_view a : cmd->arg_texts()) {
        // Words are joined by one space, as echo prints them. Options and printf formats are not
        // worked out: `printf 'a %s' b` is kept as a %s b.
        if (!joined.empty()) joined.push_back(' ');
        joined.append(a);
      }
      text = std::move(joined);
    }
    if (!text) continue;
    for (const shell::Redirect& r : cmd->redirects) {
      // Keyed by the target as spelled in the command; a later write to the same name replaces the
      // earlier text.
      if (is_output_to_file(r.kind)) written[r.target.text] = *text;
    }
  }

  for (const SimpleCommand* cmd : cmds) {
    if (std::optional<patch::ApplyCall> apply = patch::git_apply(*cmd)) {
      auto files = applied_files(*apply, *cmd, written, ctx, base, inspected);
      if (!files) return tl::unexpected(files.error());
      const std::size_t first = out.size();
      for (std::string& f : *files) {
        out.push_back(Action{action.context, model::action::FileWrite{std::move(f)}});
      }
      if (from_file != nullptr) {
        // The first resize fills up to the actions that were there before, the second marks the
        // new ones. With two earlier actions and three from a patch file the entries are false,
        // false, true, true, true.
        from_file->resize(first, false);
        from_file->resize(out.size(), !apply->patches.empty());
      }
      // A git apply is fully handled by its targets, so it is not looked up as an interpreter or a
      // program file.
      continue;
    }
    const Interpreter* in = interpreter_named(cmd->program.text);
    std::optional<Script> script;
    const bool uv_runs_file =
        std::any_of(cmd->wrappers.begin(), cmd->wrappers.end(),
                    [](const std::string& w) { return w == "uv" || w == "pipx"; }) &&
        cmd->program.text.ends_with(".py");
    if (in != nullptr) {
      script = find_script(*in, *cmd, fed);
    } else if (uv_runs_file) {
      // uv and pipx run a Python file named as their command with a Python of their own.
      in = interpreter_named("python");
      // program_path wants a slash, so a bare a.py falls back to the word as typed.
      script = Script{false, program_path(*cmd).value_or(cmd->program.raw)};
    } else if (std::optional<std::string> path = program_path(*cmd)) {
      in = started_by(*path, ctx, base);
      // Set just when an interpreter was recognised; for a compiled program `script` stays empty
      // and the command is skipped.
      if (in != nullptr) script = Script{false, *path};
    }
    if (!script) continue;
    auto text = read_script(*script, written, ctx, base, inspected);
    if (!text) return tl::unexpected(text.error());
    // Missing, or already read during this evaluation: there is nothing new to derive.
    if (!*text) continue;
    const std::size_t first = out.size();
    derive_from(*in, **text, action, base, ctx.home(), out);
    if (from_file != nullptr) {
      // True for text that came from disk; inline code and files written by this same command do
      // not count.
      const bool file = !script->is_inline && !written.contains(script->text);
      from_file->resize(first, false);
      from_file->resize(out.size(), file);
    }
  }
  // Brings the two lengths together, and empties a vector that came in with entries when nothing
  // was derived.
  if (from_file != nullptr) from_file->resize(out.size(), false);
  return out;
}

// Keeps the stricter decision whole, but with the rule ids of both: those of `first` in their
// order, then the ones `second` adds.
Decision combine_keep_ids(const Decision& first, const Decision& second) {
  std::vector<std::string> ids = first.matched_rule_ids;
  for (const std::string& id : second.matched_rule_ids) {
    if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  }
  bool second_wins = false;
  // The outcome decides first, then the severity, then the risk score. The comparisons rely on
  // stricter values being the greater ones, and on a full tie `first` is kept.
  if (second.outcome != first.outcome) {
    second_wins = second.outcome > first.outcome;
  } else if (second.severity != first.severity) {
    second_wins = second.severity > first.severity;
  } else {
    second_wins = second.risk_score.value() > first.risk_score.value();
  }
  Decision out = second_wins ? second : first;
  // Done after the choice, since copying the winner brings along just its own ids.
  out.matched_rule_ids = std::move(ids);
  return out;
}

}  // namespace kestrove_core::engine::scripts
