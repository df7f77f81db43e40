// Golden argv trees: the JSON a shell action carries for each kind of command text.
#include <gtest/gtest.h>

#include "kestrove_core/json/write.hpp"
#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::shell {
namespace {

struct Golden {
  const char* name;
  const char* command;
  const char* json;  // compact argv-tree JSON
};

std::string argv_json(std::string_view command) {
  auto tree = parse(command);
  if (!tree) return "error: " + tree.error().to_string();
  auto json = model::action::to_json(tree->to_argv_tree());
  if (!json) return "error: " + json.error().message;
  return json::to_compact(*json);
}

class ArgvTreeGolden : public testing::TestWithParam<Golden> {};

TEST_P(ArgvTreeGolden, Matches) {
  EXPECT_EQ(argv_json(GetParam().command), GetParam().json) << GetParam().command;
}

#define CMD(...) R"({"node":"command","argv":[)" __VA_ARGS__ "]}"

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
INSTANTIATE_TEST_SUITE_P(Statements, ArgvTreeGolden, testing::ValuesIn(kStatements),
                         [](const auto& info) { return std::string(info.param.name); });

const Golden kWords[] = {
    {"escaped_space", "echo foo\\ bar", CMD(R"("echo","foo bar")")},
    {"single_quotes_only_stripped", "echo 'a\\n'", CMD(R"("echo","a\\n")")},
    {"double_quote_escapes", R"(echo "a $x b" "\"\$\\\`\q")", CMD(R"("echo","a $x b","\"$\\`\\q")")},
    {"ansi_c", R"(echo $'\x41\101' $'\n' $'\xZZ' $'\u00e9')", CMD(R"("echo","AA","\n","\\xZZ","é")")},
    {"concatenation", R"(echo a"b"'c' a$b {a,b} $((1+2)))", CMD(R"j("echo","abc","a$b","{a,b}","$((1+2))")j")},
    {"indirect_expansion_as_written", "echo ${!ref} ${ref}", CMD(R"("echo","${!ref}","${ref}")")},
    {"substitution_kinds", "echo `id` <(a) >(b) $(c)",
     R"j({"node":"command","argv":["echo","`id`","<(a)",">(b)","$(c)"],"substitutions":[)j" CMD(R"("id")") "," CMD(R"("a")") "," CMD(R"("b")") "," CMD(R"("c")") "]}"},
    {"nested_substitution", R"j(echo "$(cat "$(ls)")")j",
     R"j({"node":"command","argv":["echo","$(cat \"$(ls)\")"],"substitutions":[{"node":"command","argv":["cat","$(ls)"],"substitutions":[)j" CMD(R"("ls")") "]}]}"},
};
INSTANTIATE_TEST_SUITE_P(Words, ArgvTreeGolden, testing::ValuesIn(kWords),
                         [](const auto& info) { return std::string(info.param.name); });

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

}  // namespace
}  // namespace kestrove_core::shell
