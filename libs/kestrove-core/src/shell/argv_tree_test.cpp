// Golden argv trees: the JSON a shell action carries for each kind of command text.
#include <gtest/gtest.h>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell {
namespace {

// Runs shell command text through the parser and compares the resulting tree and its raised flags,
// both turned into text, with expected strings. The rows sit in tables by theme, and one
// parameterized test body serves them all, so a new case needs only a new row. For each row the
// helper parses the command, converts the result to an argv tree, writes that as compact JSON and
// joins the flag names. A failure in parsing or conversion comes back as text too, so it shows up
// as an ordinary mismatch. The two macros build the JSON of the commonest nodes and keep the
// nested expectations short.
struct Golden {
  // Becomes the last part of the gtest case name, so it must be non-empty, hold only letters,
  // digits and underscores, and be unique within its table.
  const char* name;
  // Reaches the parser as a string view built from a C string, so the text ends at the first zero
  // byte.
  const char* command;
  // Compared as one whole string, so key order and left-out keys count. After "argv", which is
  // written even when empty, come "redirects", "substitutions", "env" and "wrappers", each present
  // only when it has entries. A redirect has "fd" (if known), "op", "target" and, for a
  // here-document, "body".
  const char* json;        // compact argv-tree JSON
  // A row that leaves this out still makes a claim: the command must raise no flag at all. With
  // several flags the names must stand in the order the parser lists them, as in "base64_decode
  // eval_dynamic".
  const char* flags = "";  // the obfuscation flags raised, space-separated
};

// The argv tree as JSON, then the raised flags.
std::pair<std::string, std::string> argv_json(std::string_view command) {
  auto tree = parse(command);
  // An error takes the place of the JSON. Every expected tree starts with a brace, so text
  // starting with "error: " can't match by accident, and the failure message shows what went
  // wrong. No row here expects a parse to fail.
  if (!tree) return {"error: " + tree.error().to_string(), ""};
  auto json = model::action::to_json(tree->to_argv_tree());
  if (!json) return {"error: " + json.error().message, ""};
  std::string flags;
  // The flags belong to the whole parsed command and don't appear in the JSON, so they are
  // collected separately, including those raised deep inside a substitution or a nested shell
  // string.
  for (auto f : tree->flags.to_vec()) {
    // The space goes in front of every name but the first, so a single flag has no stray blank
    // that would break the exact comparison.
    if (!flags.empty()) flags += ' ';
    flags += model::action::name(f);
  }
  return {json::to_compact(*json), flags};
}

// Adds no state of its own. It exists so that several tables can be instantiated on the same test
// body, each under its own prefix, giving names such as
// Statements/ArgvTreeGolden.Matches/pipeline.
class ArgvTreeGolden : public testing::TestWithParam<Golden> {};

TEST_P(ArgvTreeGolden, Matches) {
  const auto [json, flags] = argv_json(GetParam().command);
  // Both checks are non-fatal, so one run reports a wrong tree and wrong flags together. The
  // command is added to the message because the case prints only as its name. The left side is a
  // std::string, which makes this a comparison of contents, not of pointers.
  EXPECT_EQ(json, GetParam().json) << GetParam().command;
  EXPECT_EQ(flags, GetParam().flags) << GetParam().command;
}

// Joins adjacent string literals at compile time, so the arguments must be literals holding ready
// JSON, quotes and commas included: CMD(R"("rm","x")") gives {"node":"command","argv":["rm","x"]}.
// It fits only commands with nothing but arguments, as other keys would have to follow the array.
// Text that contains a closing parenthesis right before a quote, such as "arr=(1 2)", needs the
// R"j(...)j" form, or the raw string would end there.
#define CMD(...) R"({"node":"command","argv":[)" __VA_ARGS__ "]}"

// Lists joined by ; or & nest to the right, while && and || nest to the left: "a && b || c" is
// or(and(a, b), c). Compound statements lose their logic and become a group that runs every part
// in written order, so the if/elif/else row yields a, b, c, d, e whichever branch would be taken.
// A redirect on a compound becomes a command with empty argv at the end of the group's body, but a
// substitution in its target follows outside the group. A lone trailing & and a leading ! leave no
// trace.
const Golden kStatements[] = {
    {"empty", "", R"({"node":"command","argv":[]})"},
    {"comments_only", "# just a note\n\n  # another\n", R"({"node":"command","argv":[]})"},
    {"then_and_background", "a; b & c",
     R"({"node":"list","op":"then","left":)" CMD(R"("a")") R"(,"right":{"node":"list","op":"background","left":)" CMD(R"("b")") R"(,"right":)" CMD(R"("c")") "}}"},
    {"lone_background", "sleep 5 &", CMD(R"("sleep","5")")},
    {"and_or_nest_left", "a && b || c",
     R"({"node":"list","op":"or","left":{"node":"list","op":"and","left":)" CMD(R"("a")") R"(,"right":)" CMD(R"("b")") R"(},"right":)" CMD(R"("c")") "}"},
    {"negation_dropped", "! true", CMD(R"("true")")},
    {"pipeline", "a | b |& c",
     R"({"node":"pipeline","commands":[)" CMD(R"("a")") "," CMD(R"("b")") "," CMD(R"("c")") "]}"},
    {"until_body", "until false; do x; done",
     R"({"node":"group","body":{"node":"list","op":"then","left":)" CMD(R"("false")") R"(,"right":)" CMD(R"("x")") "}}"},
    {"if_all_branches_in_one_body", "if a; then b; elif c; then d; else e; fi",
     R"({"node":"group","body":{"node":"list","op":"then","left":)" CMD(R"("a")") R"(,"right":{"node":"list","op":"then","left":)" CMD(R"("b")") R"(,"right":{"node":"list","op":"then","left":)" CMD(R"("c")") R"(,"right":{"node":"list","op":"then","left":)" CMD(R"("d")") R"(,"right":)" CMD(R"("e")") "}}}}}"},
    {"for_list_substitution_is_body", "for f in $(ls); do rm $f; done",
     R"({"node":"group","body":{"node":"list","op":"then","left":)" CMD(R"("ls")") R"(,"right":)" CMD(R"("rm","$f")") "}}"},
    {"case_subject_and_items", "case $(a) in b) c;; esac",
     R"({"node":"group","body":{"node":"list","op":"then","left":)" CMD(R"("a")") R"(,"right":)" CMD(R"("c")") "}}"},
    {"arithmetic_for_keeps_substitutions", "for ((i=0;i<$(rm y);i++)); do :; done",
     R"({"node":"group","body":{"node":"list","op":"then","left":{"node":"command","argv":[],"env":["i=0"]},"right":{"node":"list","op":"then","left":)" CMD(R"("rm","y")") R"(,"right":)" CMD(R"(":")") "}}}"},
    {"function_definition", "f() { rm x; }",
     R"({"node":"group","body":{"node":"group","body":)" CMD(R"("rm","x")") "}}"},
    {"test_command", "[ -f x ]", CMD(R"("[","-f x")")},
    {"test_with_substitution", "[[ $(a) == b ]]",
     R"({"node":"command","argv":["[[","$(a) == b"],"substitutions":[)" CMD(R"("a")") "]}"},
    {"export_arguments", "export A=1 B", CMD(R"("export","A=1","B")")},
    {"declare_array", "declare -a arr=(1 2) x", CMD(R"j("declare","-a","arr=(1 2)","x")j")},
    {"unset", "unset x y", CMD(R"("unset","x","y")")},
    {"bare_assignments", "FOO=1 BAR+=2", R"({"node":"command","argv":[],"env":["FOO=1","BAR+=2"]})"},
    {"assignment_substitution", "Y=$(cmd)",
     R"({"node":"command","argv":[],"substitutions":[)" CMD(R"("cmd")") R"j(],"env":["Y=$(cmd)"]})j"},
    {"prefix_assignment", "FOO=$(id) cmd arg",
     R"({"node":"command","argv":["cmd","arg"],"substitutions":[)" CMD(R"("id")") R"j(],"env":["FOO=$(id)"]})j"},
    {"subshell_with_redirect", "( cd x ) > log",
     R"({"node":"group","body":{"node":"list","op":"then","left":)" CMD(R"("cd","x")") R"(,"right":{"node":"command","argv":[],"redirects":[{"op":"write","target":"log"}]}}})"},
    {"brace_group", "{ a; b; }",
     R"({"node":"group","body":{"node":"list","op":"then","left":)" CMD(R"("a")") R"(,"right":)" CMD(R"("b")") "}}"},
    {"if_with_redirect", "if a; then b; fi > out",
     R"({"node":"group","body":{"node":"list","op":"then","left":{"node":"list","op":"then","left":)" CMD(R"("a")") R"(,"right":)" CMD(R"("b")") R"(},"right":{"node":"command","argv":[],"redirects":[{"op":"write","target":"out"}]}}})"},
    {"group_redirect_substitution", "{ a; } > $(b)",
     R"({"node":"list","op":"then","left":{"node":"group","body":{"node":"list","op":"then","left":)" CMD(R"("a")") R"j(,"right":{"node":"command","argv":[],"redirects":[{"op":"write","target":"$(b)"}]}}},"right":{"node":"command","argv":[],"substitutions":[)j" CMD(R"("b")") "]}}"},
    {"while_reads_file", "while read l; do echo \"$l\"; done < in.txt",
     R"({"node":"group","body":{"node":"list","op":"then","left":{"node":"list","op":"then","left":)" CMD(R"("read","l")") R"(,"right":)" CMD(R"("echo","$l")") R"(},"right":{"node":"command","argv":[],"redirects":[{"op":"read","target":"in.txt"}]}}})"},
};

// Failures and test lists show the case by its name, not as raw bytes.
void PrintTo(const Golden& c, std::ostream* os) { *os << c.name; }

// The lambda turns the row's name into the case name; without it gtest would number the cases.
// PrintTo above is found through the type of its argument, so it must stay in the same namespace
// as Golden.
INSTANTIATE_TEST_SUITE_P(Statements, ArgvTreeGolden, testing::ValuesIn(kStatements),
                         [](const auto& info) { return std::string(info.param.name); });

// Arguments appear after quote removal but before variable expansion: a"b"'c' becomes abc, while
// $x stays $x. Inside double quotes a backslash disappears only before a character it escapes, so
// \$ becomes $ but \q keeps its backslash. $'\x41\101' is decoded to AA (hex 41 and octal 101 are
// both 65), whereas \xZZ has no hex digits and stays as written. A substitution is recorded twice,
// as text in argv and as a parsed command in "substitutions", from left to right. A nested one
// belongs to the command that contains it: ls hangs under cat, not under echo.
const Golden kWords[] = {
    {"escaped_space", "echo foo\\ bar", CMD(R"("echo","foo bar")")},
    {"single_quotes_only_stripped", "echo 'a\\n'", CMD(R"("echo","a\\n")")},
    {"double_quote_escapes", R"(echo "a $x b" "\"\$\\\`\q")", CMD(R"("echo","a $x b","\"$\\`\\q")")},
    {"ansi_c", R"(echo $'\x41\101' $'\n' $'\xZZ' $'\u00e9')", CMD(R"("echo","AA","\n","\\xZZ","é")"), "hex_escape"},
    {"concatenation", R"(echo a"b"'c' a$b {a,b} $((1+2)))", CMD(R"j("echo","abc","a$b","a","b","$((1+2))")j")},
    {"indirect_expansion_as_written", "echo ${!ref} ${ref}", CMD(R"("echo","${!ref}","${ref}")"), "var_indirection"},
    {"substitution_kinds", "echo `id` <(a) >(b) $(c)",
     R"j({"node":"command","argv":["echo","`id`","<(a)",">(b)","$(c)"],"substitutions":[)j" CMD(R"("id")") "," CMD(R"("a")") "," CMD(R"("b")") "," CMD(R"("c")") "]}"},
    {"nested_substitution", R"j(echo "$(cat "$(ls)")")j",
     R"j({"node":"command","argv":["echo","$(cat \"$(ls)\")"],"substitutions":[{"node":"command","argv":["cat","$(ls)"],"substitutions":[)j" CMD(R"("ls")") "]}]}"},
};
INSTANTIATE_TEST_SUITE_P(Words, ArgvTreeGolden, testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.name); });

// A number is a descriptor only when it touches the operator: "echo 1> x" has fd 1, but "echo 1 >
// x" passes 1 as an argument. "fd" is left out when none was written, except for forms that cover
// both outputs, which become two entries, fd 1 and fd 2. The target decides what >& means: 2 or -
// gives "dup", out.log gives two writes. Words after a target return to argv. A here-document body
// is kept raw, even the tabs under <<-, and its substitutions are parsed only when the delimiter
// is unquoted. Operators after the delimiter still apply to the command.
const Golden kRedirects[] = {
    {"dup_stderr_to_stdout", "cmd 2>&1", R"({"node":"command","argv":["cmd"],"redirects":[{"fd":2,"op":"dup","target":"1"}]})"},
    {"dup_without_fd", "cmd >&2", R"({"node":"command","argv":["cmd"],"redirects":[{"op":"dup","target":"2"}]})"},
    {"close_descriptors", "echo <&- >&-", R"({"node":"command","argv":["echo"],"redirects":[{"op":"dup","target":"-"},{"op":"dup","target":"-"}]})"},
    {"write_both", "echo hi &> out", R"({"node":"command","argv":["echo","hi"],"redirects":[{"fd":1,"op":"write","target":"out"},{"fd":2,"op":"write","target":"out"}]})"},
    {"write_both_dup_form", "echo >&out.log", R"({"node":"command","argv":["echo"],"redirects":[{"fd":1,"op":"write","target":"out.log"},{"fd":2,"op":"write","target":"out.log"}]})"},
    {"append_both", "echo hi &>> out", R"({"node":"command","argv":["echo","hi"],"redirects":[{"fd":1,"op":"append","target":"out"},{"fd":2,"op":"append","target":"out"}]})"},
    {"clobber_and_read_write", "echo >| f; cat <> f",
     R"({"node":"list","op":"then","left":{"node":"command","argv":["echo"],"redirects":[{"op":"write","target":"f"}]},"right":{"node":"command","argv":["cat"],"redirects":[{"op":"read_write","target":"f"}]}})"},
    {"read_write_with_fd", "exec 3<> f", R"({"node":"command","argv":["exec"],"redirects":[{"fd":3,"op":"read_write","target":"f"}]})"},
    {"fd_written_apart_is_argument", "echo 1 > x", R"({"node":"command","argv":["echo","1"],"redirects":[{"op":"write","target":"x"}]})"},
    {"fd_written_against_operator", "echo 1> x", R"({"node":"command","argv":["echo"],"redirects":[{"fd":1,"op":"write","target":"x"}]})"},
    {"number_after_redirect_stays_argument", "cmd 2>&1 3 >x",
     R"({"node":"command","argv":["cmd","3"],"redirects":[{"fd":2,"op":"dup","target":"1"},{"op":"write","target":"x"}]})"},
    {"words_after_target_are_arguments", "echo a > f b c", R"({"node":"command","argv":["echo","a","b","c"],"redirects":[{"op":"write","target":"f"}]})"},
    {"only_a_redirect", "> f", R"({"node":"command","argv":[],"redirects":[{"op":"write","target":"f"}]})"},
    {"redirect_on_last_pipeline_stage", "a | b > f",
     R"({"node":"pipeline","commands":[)" CMD(R"("a")") R"(,{"node":"command","argv":["b"],"redirects":[{"op":"write","target":"f"}]}]})"},
    {"here_string", "cat <<< word", R"({"node":"command","argv":["cat"],"redirects":[{"op":"here_string","target":"word"}]})"},
    {"heredoc_quoted", "cat <<'EOF'\n$HOME $(id)\nEOF",
     R"j({"node":"command","argv":["cat"],"redirects":[{"op":"here_doc","target":"EOF","body":"$HOME $(id)\n"}]})j"},
    {"heredoc_unquoted_substitution", "cat <<EOF\n$(id)\nEOF",
     R"j({"node":"command","argv":["cat"],"redirects":[{"op":"here_doc","target":"EOF","body":"$(id)\n"}],"substitutions":[)j" CMD(R"("id")") "]}"},
    {"heredoc_tabs_kept", "cat <<-EOF\n\ttab\n\t\ttwo\n\tEOF\n",
     R"({"node":"command","argv":["cat"],"redirects":[{"op":"here_doc","target":"EOF","body":"\ttab\n\t\ttwo\n\t"}]})"},
    {"heredoc_then_pipe", "cat <<EOF | wc -l\nx\nEOF",
     R"({"node":"pipeline","commands":[{"node":"command","argv":["cat"],"redirects":[{"op":"here_doc","target":"EOF","body":"x\n"}]},)" CMD(R"("wc","-l")") "]}"},
    {"heredoc_then_and", "cat <<EOF && rm y\nx\nEOF",
     R"({"node":"list","op":"and","left":{"node":"command","argv":["cat"],"redirects":[{"op":"here_doc","target":"EOF","body":"x\n"}]},"right":)" CMD(R"("rm","y")") "}"},
    {"heredoc_then_write", "cat <<EOF > out\nx\nEOF",
     R"({"node":"command","argv":["cat"],"redirects":[{"op":"here_doc","target":"EOF","body":"x\n"},{"op":"write","target":"out"}]})"},
    {"heredoc_with_env_and_append", "x=1 cat <<EOF >> log\n$(a)\nEOF",
     R"j({"node":"command","argv":["cat"],"redirects":[{"op":"here_doc","target":"EOF","body":"$(a)\n"},{"op":"append","target":"log"}],"substitutions":[)j" CMD(R"("a")") R"(],"env":["x=1"]})"},
    {"process_substitutions_and_write", "diff <(sort a) <(sort b) > d",
     R"j({"node":"command","argv":["diff","<(sort a)","<(sort b)"],"redirects":[{"op":"write","target":"d"}],"substitutions":[)j" CMD(R"("sort","a")") "," CMD(R"("sort","b")") "]}"},
};
INSTANTIATE_TEST_SUITE_P(Redirects, ArgvTreeGolden, testing::ValuesIn(kRedirects),
                         [](const auto& info) { return std::string(info.param.name); });

// The wrappers are listed from the outermost inwards, so "sudo bash -c a" gives "sudo","bash"
// around a. A command that also has redirects, substitutions or env can't use this macro, because
// those keys stand between argv and wrappers.
#define WRAPPED(argv, wrappers) R"({"node":"command","argv":[)" argv R"(],"wrappers":[)" wrappers "]}"

const Golden kWrappers[] = {
    {"stacked_wrappers", "sudo -u root env FOO=1 nice -n 5 rm -rf /tmp/x",
     R"({"node":"command","argv":["rm","-rf","/tmp/x"],"env":["FOO=1"],"wrappers":["sudo","env","nice"]})"},
    {"every_plain_wrapper",
     "nice ionice -c 3 stdbuf -o0 time -f %e caffeinate -t 5 exec -a x chronic builtin doas nohup "
     "/usr/bin/ls -l",
     WRAPPED(R"("ls","-l")", R"("nice","ionice","stdbuf","time","caffeinate","exec","chronic","builtin","doas","nohup")")},
    {"path_of_wrapper", "/usr/bin/env -u X A=1 ls",
     R"({"node":"command","argv":["ls"],"env":["A=1"],"wrappers":["env"]})"},
    {"env_only_assignments", "env A=1", CMD(R"("env","A=1")")},
    {"env_split_string", "env -S 'a b'", WRAPPED(R"("a","b")", R"("env")")},
    {"sudo_list_stays", "sudo -l", CMD(R"("sudo","-l")")},
    {"sudo_own_option_keeps", "sudo -v rm x", CMD(R"("sudo","-v","rm","x")")},
    // The wrapped command's options do not keep the wrapper.
    {"sudo_wrapped_options", "sudo rm -rfv /", WRAPPED(R"("rm","-rfv","/")", R"("sudo")")},
    {"command_lookup_stays", "command -v git", CMD(R"("command","-v","git")")},
    {"command_wrapped_options", "command rm -rv ~", WRAPPED(R"("rm","-rv","~")", R"("command")")},
    {"timeout_duration", "timeout -s KILL 5 make", WRAPPED(R"("make")", R"("timeout")")},
    {"timeout_alone", "timeout 5", CMD(R"("timeout","5")")},
    {"chroot_root", "chroot /srv/root sh", WRAPPED(R"("sh")", R"("chroot")")},
    {"xargs_without_command", "xargs -0", WRAPPED(R"("echo")", R"("xargs")")},
    {"xargs_keeps_its_substitutions", "xargs -a <(curl x)",
     R"({"node":"command","argv":["echo"],"substitutions":[)" CMD(R"("curl","x")") R"(],"wrappers":["xargs"]})"},
    {"xargs_replace", "xargs -I{} rm {}", WRAPPED(R"("rm","{}")", R"("xargs")")},
    {"find_exec", "find . -name x -exec rm {} +",
     R"({"node":"command","argv":["find",".","-name","x","-exec","rm","{}","+"],"substitutions":[)" WRAPPED(R"("rm","./*")", R"("find")") "]}"},
    {"find_two_actions_one_empty", "find . -exec \\; -exec a \\; -ok b {} +",
     R"({"node":"command","argv":["find",".","-exec",";","-exec","a",";","-ok","b","{}","+"],"substitutions":[)" WRAPPED(R"("a")", R"("find")") "," WRAPPED(R"("b","./*")", R"("find")") "]}"},
    {"source_process_substitution", ". <(curl x)",
     R"j({"node":"command","argv":[".","<(curl x)"],"substitutions":[)j" CMD(R"("curl","x")") "]}", "eval_dynamic"},
    {"source_file", ". ./env.sh", CMD(R"(".","./env.sh")")},
    {"program_from_variable", "X=rm; $X -rf /",
     R"({"node":"list","op":"then","left":{"node":"command","argv":[],"env":["X=rm"]},"right":)" CMD(R"("rm","-rf","/")") "}", "var_indirection"},
    // A program word printed from fixed text is that program.
    {"computed_program", "$(echo rm) x",
     R"j({"node":"command","argv":["rm","x"],"substitutions":[)j" CMD(R"("echo","rm")") "]}",
     "var_indirection eval_dynamic"},
    {"program_from_unknown_text", "$(cat f) x",
     R"j({"node":"command","argv":["$(cat f)","x"],"substitutions":[)j" CMD(R"("cat","f")") "]}", "eval_dynamic"},
    {"ifs_program", "cat${IFS}file", CMD(R"("cat","file")"), "var_indirection"},
    // Split before the program is cut to its last path component.
    {"ifs_program_with_path", "cat${IFS}/etc/passwd", CMD(R"("cat","/etc/passwd")"), "var_indirection"},
    {"ifs_argument", "echo a${IFS}b $IFSX", CMD(R"("echo","a","b","$IFSX")"), "var_indirection"},
    {"ifs_behind_wrapper", "sudo cat$IFS/etc/shadow", WRAPPED(R"("cat","/etc/shadow")", R"("sudo")"), "var_indirection"},
    {"wrapper_layer_limit",
     "nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup "
     "nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup "
     "nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup "
     "nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup nohup "
     "nohup ls",
     WRAPPED(R"("nohup","ls")",
             R"("nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup",)"
             R"("nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup",)"
             R"("nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup",)"
             R"("nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup","nohup")"),
     "eval_dynamic"},
};
// The wrapper_layer_limit row fixes where unwrapping stops. It has 65 nohups: 64 are peeled off,
// the last stays in argv in front of ls, and eval_dynamic reports that the command was not fully
// resolved. A change to the limit must change both the command and the expected list.
INSTANTIATE_TEST_SUITE_P(Wrappers, ArgvTreeGolden, testing::ValuesIn(kWrappers),
                         [](const auto& info) { return std::string(info.param.name); });

// A fixed string given to a shell, su or eval is parsed in turn and replaces the outer command,
// whose name becomes a wrapper on every command found inside. Outer assignments reach each
// pipeline stage but not commands within a substitution: in "FOO=1 sh -c 'echo $(id)'" echo gets
// FOO=1 and id doesn't. Outer substitutions and redirects join a single inner command; for a list
// they go on an added command with empty argv. Text known only at run time, like "$CMD", leaves
// the command as written and raises eval_dynamic, while a plain script file raises nothing.
const Golden kNested[] = {
    {"bash_lc", "bash -lc 'rm -rf x'", WRAPPED(R"("rm","-rf","x")", R"("bash")")},
    {"shell_option_value", "bash -o pipefail -c 'a | b'",
     R"({"node":"pipeline","commands":[)" WRAPPED(R"("a")", R"("bash")") "," WRAPPED(R"("b")", R"("bash")") "]}"},
    {"sudo_shell_pipeline", "sudo bash -c 'a | b'",
     R"({"node":"pipeline","commands":[)" WRAPPED(R"("a")", R"("sudo","bash")") "," WRAPPED(R"("b")", R"("sudo","bash")") "]}"},
    {"other_shells", "dash -c a | zsh -c b | ksh -c c | ash -ec d | mksh +x -c e",
     R"({"node":"pipeline","commands":[)" WRAPPED(R"("a")", R"("dash")") "," WRAPPED(R"("b")", R"("zsh")") ","
     WRAPPED(R"("c")", R"("ksh")") "," WRAPPED(R"("d")", R"("ash")") "," WRAPPED(R"("e")", R"("mksh")") "]}"},
    {"shell_script_stays", "bash script.sh", CMD(R"("bash","script.sh")")},
    {"shell_from_process_substitution", "bash <(curl x)",
     R"j({"node":"command","argv":["bash","<(curl x)"],"substitutions":[)j" CMD(R"("curl","x")") "]}", "eval_dynamic"},
    {"shell_dynamic_string", "sh -c \"$CMD\"", CMD(R"("sh","-c","$CMD")"), "eval_dynamic"},
    {"su_c", "su root -c id", WRAPPED(R"("id")", R"("su")")},
    {"su_command_equals", "su --command=id", WRAPPED(R"("id")", R"("su")")},
    {"eval_dynamic", "eval $X", CMD(R"("eval","$X")"), "eval_dynamic"},
    {"eval_literal", "eval rm -rf x", WRAPPED(R"("rm","-rf","x")", R"("eval")")},
    {"env_passed_in", "FOO=1 sh -c 'env'",
     R"({"node":"command","argv":["env"],"env":["FOO=1"],"wrappers":["sh"]})"},
    {"variable_copied_in", "X=curl; sh -c '$X evil'",
     R"({"node":"list","op":"then","left":{"node":"command","argv":[],"env":["X=curl"]},"right":)" WRAPPED(R"("curl","evil")", R"("sh")") "}",
     "var_indirection"},
    {"env_not_into_substitutions", "FOO=1 sh -c 'echo $(id)'",
     R"j({"node":"command","argv":["echo","$(id)"],"substitutions":[)j" WRAPPED(R"("id")", R"("sh")") R"(],"env":["FOO=1"],"wrappers":["sh"]})"},
    {"wrapper_argument_substitution", "bash -c 'echo hi' $(id)",
     R"({"node":"command","argv":["echo","hi"],"substitutions":[)" CMD(R"("id")") R"(],"wrappers":["bash"]})"},
    {"inner_list_keeps_substitution", "bash -c 'a; b' $(id)",
     R"({"node":"list","op":"then","left":{"node":"list","op":"then","left":)" WRAPPED(R"("a")", R"("bash")") R"(,"right":)" WRAPPED(R"("b")", R"("bash")") R"(},"right":{"node":"command","argv":[],"substitutions":[)" CMD(R"("id")") "]}}"},
    {"wrapper_redirects_group_a_list", "bash -c 'a; b' <<< x",
     R"({"node":"group","body":{"node":"list","op":"then","left":{"node":"list","op":"then","left":)" WRAPPED(R"("a")", R"("bash")") R"(,"right":)" WRAPPED(R"("b")", R"("bash")") R"(},"right":{"node":"command","argv":[],"redirects":[{"op":"here_string","target":"x"}]}}})"},
    {"env_onto_every_stage", "FOO=1 bash -c 'a | b'",
     R"({"node":"pipeline","commands":[{"node":"command","argv":["a"],"env":["FOO=1"],"wrappers":["bash"]},{"node":"command","argv":["b"],"env":["FOO=1"],"wrappers":["bash"]}]})"},
    {"inner_flags_merge", "bash -c 'echo ${!n}'", WRAPPED(R"("echo","${!n}")", R"("bash")"), "var_indirection"},
    {"nesting_limit", "eval eval eval eval eval eval ls",
     WRAPPED(R"("eval","ls")", R"("eval","eval","eval","eval","eval")"), "eval_dynamic"},
    {"nesting_within_limit", "eval eval eval eval eval ls",
     WRAPPED(R"("ls")", R"("eval","eval","eval","eval","eval")")},
};
// The last two rows hold the nesting limit from both sides: five evals unwrap fully to ls without
// a flag, while with six the innermost "eval ls" stays as it is and eval_dynamic is raised.
INSTANTIATE_TEST_SUITE_P(Nested, ArgvTreeGolden, testing::ValuesIn(kNested),
                         [](const auto& info) { return std::string(info.param.name); });

// Most flagged commands have a near twin that must stay unflagged. echo needs -e, alone or
// combined as in -ne, before its escapes count, while printf needs no option, and \x without hex
// digits or \8 is no escape at all. The argv keeps the escapes undecoded. For interpreters, exec
// or eval counts only in inline code: after python3 -c both flags appear, but the same text as an
// argument to script.py raises only base64_decode. A version suffix such as python3.12 is
// accepted, but py is not. A flag raised inside a substitution counts for the whole command.
const Golden kObfuscation[] = {
    {"echo_e_hex", "echo -e '\\x72\\x6d'", CMD(R"("echo","-e","\\x72\\x6d")"), "hex_escape"},
    {"echo_plain_hex", "echo '\\x72'", CMD(R"("echo","\\x72")")},
    {"echo_ne_octal", "echo -ne '\\101'", CMD(R"("echo","-ne","\\101")"), "hex_escape"},
    {"printf_hex", "printf '\\x41'", CMD(R"("printf","\\x41")"), "hex_escape"},
    {"echo_e_no_digits", "echo -e '\\x' '\\8'", CMD(R"("echo","-e","\\x","\\8")")},
    {"xxd_revert", "xxd -r -p; xxd --revert",
     R"({"node":"list","op":"then","left":)" CMD(R"("xxd","-r","-p")") R"(,"right":)" CMD(R"("xxd","--revert")") "}", "hex_escape"},
    {"xxd_dump", "xxd file", CMD(R"("xxd","file")")},
    {"base64_decode", "base64 --decode", CMD(R"("base64","--decode")"), "base64_decode"},
    {"basenc_decode", "basenc -D", CMD(R"("basenc","-D")"), "base64_decode"},
    {"base64_encode", "base64 file", CMD(R"("base64","file")")},
    {"openssl_cipher_decrypt", "openssl enc -aes256 -d", CMD(R"("openssl","enc","-aes256","-d")"), "base64_decode"},
    {"openssl_x509", "openssl x509 -in c.pem", CMD(R"("openssl","x509","-in","c.pem")")},
    {"python_exec_b64", "python3 -c 'import base64; exec(base64.b64decode(s))'",
     CMD(R"j("python3","-c","import base64; exec(base64.b64decode(s))")j"), "base64_decode eval_dynamic"},
    {"python_script_argument", "python3 script.py 'exec(base64.b64decode(s))'",
     CMD(R"j("python3","script.py","exec(base64.b64decode(s))")j"), "base64_decode"},
    {"node_eval_atob", "node -e 'eval(atob(x))'", CMD(R"j("node","-e","eval(atob(x))")j"), "base64_decode eval_dynamic"},
    {"perl_pack_hex", "perl -e 'print pack(\"H*\", \"41\")'",
     CMD(R"j("perl","-e","print pack(\"H*\", \"41\")")j"), "hex_escape"},
    {"python_version_suffix", "python3.12 -c 'eval(x)'", CMD(R"j("python3.12","-c","eval(x)")j"), "eval_dynamic"},
    {"py_is_not_python", "py -c 'eval(x)'", CMD(R"j("py","-c","eval(x)")j")},
    {"decoder_in_substitution", "echo $(echo aGk= | base64 -d)",
     R"j({"node":"command","argv":["echo","$(echo aGk= | base64 -d)"],"substitutions":[{"node":"pipeline","commands":[)j" CMD(R"("echo","aGk=")") "," CMD(R"("base64","-d")") "]}]}",
     "base64_decode"},
};
INSTANTIATE_TEST_SUITE_P(Obfuscation, ArgvTreeGolden, testing::ValuesIn(kObfuscation),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrove_core::shell
