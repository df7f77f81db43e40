// The wrapper table: programs that run a command given in their words. To teach the judge a
// wrapper, add a row here.
//
// A row gives the program's names, its options in a short text (one word per option), and the
// words that come before the command it runs.
//   -o=   takes a value (the next word, the rest of a bundle, or the text after "="); one "="
//         per word it takes (bwrap --bind SRC DEST is "--bind==")
//   -c$   its value is a command text the program hands to a shell (flock -c, su -c)
//   -v.   after it the words run no command (command -v, taskset -p)
//   -u+   the words are a command only with one of these (runuser -u, gdb --args)
//   -x@   the words run as they are, not joined into one text (watch -x)
//   -c%   the words are joined into one text for a shell (pnpm exec -c)
// Options not listed are flags. A word written as a listed option (gdb -ex, -batch) is that
// option; other words are bundles of one-letter options.
//
// The words before the command, in order:
//   (none)          the command starts at the first word that is not an option
//   NAME            an operand of the program's own (timeout's duration, chroot's root); after
//                   it only options of the "$" kind are read, as the program reads them
//   run|exec        a sub-command, one of these words, else the words run no command; option
//                   words written after it are the sub-command's own, in place of the row's
//   NAME=VALUE...   assignments the program sets for the command (env, sudo)
//   TEXT            the rest of the words are one command text for a shell (watch, tmux)
//   -               the words run no command: only an option of the "$" kind does, wherever
//                   it stands among the words (su, script)

#include "shell/wrappers.hpp"

#include <algorithm>
#include <unordered_map>

namespace kestrove_core::shell::wrappers {

struct Row {
  std::string_view names;
  std::string_view options;
  std::string_view usage = "";
};

namespace {

// clang-format off
constexpr Row kRows[] = {
    // Programs that change how the command runs: priority, limits, time, buffers, sessions.
    {"nice", "-n= --adjustment="},
    {"time", "-f= -o= --format= --output="},
    {"exec", "-a="},
    {"nohup chronic builtin setsid busybox eatmydata catchsegv", ""},
    {"command", "-v. -V."},
    {"ionice", "-c= -n= -p= -P= -u= --class= --classdata= --pid= --pgid= --uid="},
    {"stdbuf", "-i= -o= -e= --input= --output= --error="},
    {"caffeinate", "-t= -w="},
    {"chroot", "--userspec= --groups=", "NEWROOT"},
    {"timeout", "-k= -s= --kill-after= --signal=", "DURATION"},
    {"flock", "-w= -E= --timeout= --conflict-exit-code= -c$ --command$", "FILE"},
    {"chrt", "-T= -P= -D= --sched-runtime= --sched-period= --sched-deadline= -p. --pid. -m. "
     "--max.", "PRIORITY"},
    {"taskset", "-p. --pid.", "MASK"},
    {"unshare", "-S= -G= -R= -w= --setuid= --setgid= --root= --wd= --propagation= --setgroups= "
     "--map-user= --map-group= --map-users= --map-groups= --monotonic= --boottime="},
    {"watch", "-n= -q= --interval= --equexit= -x@ --exec@", "TEXT"},
    {"prlimit", "-p=. --pid=. -o= --output="},
    {"setpriv", "--reuid= --regid= --ruid= --euid= --rgid= --egid= --groups= --inh-caps= "
     "--ambient-caps= --bounding-set= --securebits= --pdeathsig= --selinux-label= "
     "--apparmor-profile= --landlock-access= --landlock-rule= --seccomp-filter= -d. --dump. "
     "--list-caps."},
    {"faketime", "-p= --date-prog=", "TIME"},
    {"fakeroot", "-l= --lib= --faked= -s= -i= -b="},
    {"proxychains proxychains4", "-f="},

    // Other users and groups.
    {"sudo", "-u= -g= -p= -C= -h= -r= -t= -U= -D= -T= -R= --user= --group= --prompt= "
     "--close-from= --host= --role= --type= --other-user= --chdir= --command-timeout= --chroot= "
     "-e. --edit. -l. --list. -v. --validate. -K.", "NAME=VALUE..."},
    {"doas", "-u= -C=", "NAME=VALUE..."},
    {"env", "-u= -C= -S. --unset= --chdir= --split-string. --default-signal= --ignore-signal= "
     "--block-signal=", "NAME=VALUE..."},
    {"su", "-c$ --command$ -s= -g= -G= -w= --shell= --group= --supp-group= "
     "--whitelist-environment= --session-command$", "-"},
    {"runuser", "-u=+ --user=+ -g= -G= -s= -w= --group= --supp-group= --shell= "
     "--whitelist-environment= -c$ --command$ --session-command$"},
    {"sg", "-c$", "GROUP TEXT"},

    // Tracers, debuggers and sandboxes.
    {"strace", "-a= -b= -e= -E= -I= -o= -O= -p= -P= -s= -S= -u= -U= -X= --columns= "
     "--detach-on= --env= --output= --attach= --trace-path= --string-limit= --summary-sort-by= "
     "--summary-columns= --user= --const-print-style= --trace= --signal= --status= --abbrev= "
     "--verbose= --raw= --read= --write= --fault= --inject= --kvm= --interruptible="},
    {"ltrace", "-a= -A= -D= -e= -F= -l= -n= -o= -p= -s= -u= -w= -x= --align= --config= "
     "--indent= --library= --output="},
    {"valgrind", ""},
    {"xvfb-run", "-e= -f= -n= -p= -s= -w= --error-file= --auth-file= --server-num= "
     "--xauth-protocol= --server-args= --wait="},
    {"perf", "--buildid-dir= --debugfs-dir=", "record|stat|trace -e= -o= -p= -t= -u= -c= -F= "
     "-m= -C= -G= -j= -r= -I= -x= -D= --event= --output= --pid= --tid= --uid= --count= --freq= "
     "--mmap-pages= --cpu= --cgroup= --call-graph= --filter= --clockid= --switch-output= "
     "--repeat= --delay= --interval-print= --field-separator= --duration= --expr= --pre$ "
     "--post$"},
    {"gdb", "-x= -ex= -iex= -ix= -p= -c= -cd= -d= -s= -e= -se= -b= -l= -tty= -D= -batch -q -nx "
     "-nh -n -quiet -silent -readnow -write -tui --command= --eval-command= --init-command= "
     "--init-eval-command= --pid= --core= --cd= --directory= --symbols= --exec= --se= --tty= "
     "--data-directory= --args+ -args+"},
    {"bwrap", "--args= --argv0= --unsetenv= --lock-file= --sync-fd= --uid= --gid= --hostname= "
     "--chdir= --tmpfs= --proc= --dev= --mqueue= --dir= --remount-ro= --exec-label= "
     "--file-label= --seccomp= --add-seccomp-fd= --info-fd= --json-status-fd= --block-fd= "
     "--userns-block-fd= --userns= --userns2= --pidns= --cap-add= --cap-drop= --perms= --size= "
     "--overlay-src= --tmp-overlay= --ro-overlay= --bind== --bind-try== --dev-bind== "
     "--dev-bind-try== --ro-bind== --ro-bind-try== --symlink== --setenv== --chmod== "
     "--bind-fd== --ro-bind-fd== --file== --bind-data== --ro-bind-data== --overlay==="},

    // Sessions, services and terminals.
    {"dbus-run-session", "--config-file= --dbus-daemon="},
    {"systemd-inhibit", "--what= --who= --why= --mode= --list."},
    {"systemd-run", "-p= -u= -E= -H= -M= --unit= --property= --description= --slice= --uid= "
     "--gid= --nice= --setenv= --working-directory= --service-type= --on-active= --on-boot= "
     "--on-startup= --on-unit-active= --on-unit-inactive= --on-calendar= --timer-property= "
     "--path-property= --socket-property= --host= --machine= --expand-environment= "
     "--background= --json= -S. --shell."},
    {"ssh-agent", "-a= -E= -O= -P= -t= -k."},
    {"script", "-c$ --command$ -E= -I= -O= -B= -T= -m= -o= --echo= --log-in= --log-out= "
     "--log-io= --log-timing= --logging-format= --output-limit=", "-"},
    {"tmux", "-L= -S= -f= -T= -c$", "new|new-session|neww|new-window|splitw|split-window|run|"
     "run-shell -c= -e= -f= -F= -l= -n= -s= -t= -x= -y= TEXT"},
    {"fish", "-c$ --command$ -C$ --init-command$ -d= -o= -f= --debug= --debug-output= "
     "--features=", "-"},

    // Tools that run a command in an environment of their own: a project's virtual
    // environment, a package's binaries.
    {"uv", "-p= -w= -C= --from= --python= --with= --with-requirements= --with-editable= "
     "--project= --directory= --env-file= --group= --extra= --package= --index= --index-url= "
     "--extra-index-url= --find-links= --cache-dir= --config-file= --color= --only-group= "
     "--no-group= --no-extra=", "run"},
    {"uvx", "-p= -w= -C= --from= --python= --with= --with-requirements= --with-editable= "
     "--project= --directory= --env-file= --group= --extra= --package= --index= --index-url= "
     "--extra-index-url= --find-links= --cache-dir= --config-file= --color= --only-group= "
     "--no-group= --no-extra="},
    {"pipx", "--spec= --python= --index-url= --pip-args=", "run"},
    {"poetry pipenv rye hatch pixi", "", "run"},
    {"pdm", "-p= -g= --project= --venv=", "run"},
    {"conda mamba micromamba", "-n= -p= --name= --prefix= --cwd=", "run"},
    {"pyenv rbenv nodenv", "", "exec"},
    {"bundle", "--gemfile=", "exec"},
    {"npm", "-p= -C= -F= -c$ --package= --dir= --filter= --cwd= --workspace= --call$", "exec"},
    {"pnpm", "-p= -C= -F= --package= --dir= --filter= --cwd= --workspace= -c% --shell-mode%",
     "exec|dlx"},
    {"yarn", "-p= -C= -F= -c= --package= --dir= --filter= --cwd= --workspace= --call=",
     "exec|dlx"},
    {"npx bunx", "-p= -C= -F= -c$ --package= --dir= --filter= --cwd= --workspace= --call$"},
};
// clang-format on

constexpr std::string_view kMarks = "=$.+@%";

// What a row says of one option.
struct Option {
  bool known = false;
  unsigned values = 0;    // words of value it takes
  bool text = false;      // $
  bool none = false;      // .
  bool needed = false;    // +
  bool as_words = false;  // @
  bool joins = false;     // %
};

Option marks_of(std::string_view marks) {
  Option o;
  o.known = true;
  for (char m : marks) {
    switch (m) {
      case '=':
        ++o.values;
        break;
      case '$':
        o.text = true;
        break;
      case '.':
        o.none = true;
        break;
      case '+':
        o.needed = true;
        break;
      case '@':
        o.as_words = true;
        break;
      case '%':
        o.joins = true;
        break;
      default:
        break;
    }
  }
  return o;
}

// Calls `f(name, marks)` for each option word of an option text.
template <typename F>
void each_option(std::string_view text, F&& f) {
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t start = text.find_first_not_of(' ', at);
    if (start == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', start), text.size());
    const std::string_view word = text.substr(start, end - start);
    std::size_t name_end = word.size();
    while (name_end > 1 && kMarks.find(word[name_end - 1]) != std::string_view::npos) --name_end;
    f(word.substr(0, name_end), word.substr(name_end));
    at = end;
  }
}

// The option `name` names in `text`: exact, or for a long option a prefix of only one.
Option lookup(std::string_view text, std::string_view name, bool long_form) {
  std::string_view exact;
  std::string_view prefix;
  bool found = false;
  bool ambiguous = false;
  each_option(text, [&](std::string_view option, std::string_view marks) {
    if (found) return;
    if (option == name) {
      exact = marks;
      found = true;
    } else if (long_form && name.size() > 2 && option.starts_with(name)) {
      ambiguous = ambiguous || !prefix.empty();
      prefix = marks.empty() ? std::string_view(" ") : marks;
    }
  });
  if (found) return marks_of(exact);
  if (prefix.empty() || ambiguous) return {};
  return marks_of(prefix == " " ? std::string_view() : prefix);
}

bool needs_an_option(std::string_view text) {
  bool needs = false;
  each_option(text, [&](std::string_view, std::string_view marks) {
    needs = needs || marks.find('+') != std::string_view::npos;
  });
  return needs;
}

std::string_view first_word(std::string_view usage) { return usage.substr(0, usage.find(' ')); }

std::string_view after_first_word(std::string_view usage) {
  const std::size_t space = usage.find(' ');
  return space == std::string_view::npos ? std::string_view() : usage.substr(space + 1);
}

bool is_operand_name(std::string_view token) {
  return !token.empty() && token.front() >= 'A' && token.front() <= 'Z' && token != "TEXT" &&
         token != "NAME=VALUE...";
}

bool one_of_words(std::string_view alternatives, std::string_view word) {
  for (std::size_t at = 0; at <= alternatives.size();) {
    const std::size_t end = std::min(alternatives.find('|', at), alternatives.size());
    if (alternatives.substr(at, end - at) == word) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

const Row* find(std::string_view program) {
  static const std::unordered_map<std::string_view, const Row*> rows = [] {
    std::unordered_map<std::string_view, const Row*> out;
    out.reserve(128);
    for (const Row& row : kRows) {
      for (std::size_t at = 0; at < row.names.size();) {
        const std::size_t end = std::min(row.names.find(' ', at), row.names.size());
        if (end > at) out.emplace(row.names.substr(at, end - at), &row);
        at = end + 1;
      }
    }
    return out;
  }();
  const auto it = rows.find(program);
  return it == rows.end() ? nullptr : it->second;
}

Runs read(const Row& row, std::span<const Word> args) {
  std::string_view options = row.options;
  std::string_view usage = row.usage;
  const bool needs = needs_an_option(options);
  bool needed = false;
  bool joins = false;
  bool as_words = false;
  bool options_ended = false;  // after "--"
  bool after_operand = false;  // after an operand of the program's own
  // The command starts at word `i`.
  const auto command_at = [&](std::size_t i) {
    Runs r;
    r.at = i;
    r.kind =
        joins || (first_word(usage) == "TEXT" && !as_words) ? Runs::Kind::Text : Runs::Kind::Words;
    r.assignments = first_word(usage) == "NAME=VALUE...";
    return r;
  };
  const auto string_at = [](std::size_t i, std::size_t from) {
    Runs r;
    r.kind = Runs::Kind::String;
    r.at = i;
    r.from = from;
    return r;
  };
  for (std::size_t i = 0; i < args.size();) {
    const std::string_view t = args[i].text;
    if (!options_ended && t == "--" && !after_operand) {
      options_ended = true;
      ++i;
      continue;
    }
    if (!options_ended && t.size() >= 2 && t.front() == '-') {
      // An option word: its options, and the words of their values.
      const bool long_form = t.starts_with("--");
      const std::size_t eq = long_form ? t.find('=') : std::string_view::npos;
      Option o = lookup(options, t.substr(0, eq), long_form);
      std::size_t value_from = eq == std::string_view::npos ? 0 : eq + 1;
      if (!long_form && !o.known) {
        // A bundle of one-letter options; the first that takes a value takes the rest.
        for (std::size_t k = 1; k < t.size(); ++k) {
          const char letter[2] = {'-', t[k]};
          const Option one = lookup(options, std::string_view(letter, 2), false);
          o.none = o.none || one.none;
          o.needed = o.needed || one.needed;
          o.as_words = o.as_words || one.as_words;
          o.joins = o.joins || one.joins;
          if (one.values > 0 || one.text) {
            o.values = one.values;
            o.text = one.text;
            if (k + 1 < t.size()) value_from = k + 1;
            break;
          }
        }
      }
      if (o.text) {
        if (value_from != 0) return string_at(i, value_from);
        if (i + 1 < args.size()) return string_at(i + 1, 0);
        return {};
      }
      if (after_operand) return command_at(i);
      if (o.none) return {};
      needed = needed || o.needed;
      joins = joins || o.joins;
      as_words = as_words || o.as_words;
      i += 1 + (value_from != 0 ? (o.values > 0 ? o.values - 1 : 0) : o.values);
      continue;
    }
    // An operand: the next of the words before the command, or the command itself.
    const std::string_view token = first_word(usage);
    if (token == "-" || (usage.empty() || token == "TEXT" || token == "NAME=VALUE...")) {
      if (token != "-" && (!needs || needed)) return command_at(i);
      // The words are the program's own: options may still follow them.
      ++i;
      continue;
    }
    if (is_operand_name(token)) {
      usage = after_first_word(usage);
      after_operand = true;
      ++i;
      continue;
    }
    if (!one_of_words(token, t)) return {};
    usage = after_first_word(usage);
    // The sub-command's own options, when the usage lists them.
    std::size_t own = 0;
    while (own < usage.size() && usage[own] == '-') {
      const std::size_t space = usage.find(' ', own);
      own = space == std::string_view::npos ? usage.size() : space + 1;
    }
    if (own > 0) {
      options = usage.substr(0, own);
      usage = usage.substr(own);
    }
    options_ended = false;
    ++i;
  }
  return {};
}

}  // namespace kestrove_core::shell::wrappers
