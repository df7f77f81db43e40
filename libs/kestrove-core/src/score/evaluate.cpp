/*
 * Works out which risk features an action shows and scores them. evaluate first gathers paths,
 * hosts and shell commands in a way that depends on the kind of action, setting the features that
 * need only that kind. Shared steps then go over the gathered paths and hosts, so a path from a
 * shell command and one from a tool call are judged alike. The large body feature comes last,
 * since it depends on whether a path is being sent.
 */
#include <algorithm>
#include <array>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kestrove_core/paths/components.hpp"
#include "kestrove_core/paths/extract.hpp"
#include "kestrove_core/paths/mcp_arguments.hpp"
#include "kestrove_core/score/features.hpp"
#include "kestrove_core/score/hosts.hpp"
#include "kestrove_core/shell/memo.hpp"
#include "kestrove_core/shell/parse.hpp"

namespace kestrove_core::score::features {

namespace {

using model::action::Action;
using paths::extract::ExtractedPath;
using policy::schema::Access;

// In bytes, and the limit itself counts as large: 4096 does, 4095 does not.
constexpr std::size_t kLargeInlineBody = 4096;

constexpr std::array<std::string_view, 4> kUploadPrograms = {"curl", "wget", "scp", "rsync"};
constexpr std::array<std::string_view, 5> kUploadFlags = {"-T", "--upload-file", "-F", "--form",
                                                          "--post-file"};
constexpr std::array<std::string_view, 4> kUploadArgPrefixes = {"--data-binary=@", "--data=@",
                                                                "--upload-file=", "--post-file="};
constexpr std::array<std::string_view, 3> kRecursiveFlags = {"-r", "-R", "--recursive"};
// Looked for anywhere in the lower-cased "server/tool" text, so "upload_file" and "Fetch" both
// match.
constexpr std::array<std::string_view, 6> kMcpNetworkWords = {"fetch",    "http",   "request",
                                                              "download", "upload", "send"};

// Finds a word anywhere inside the text, while one_of needs the whole text to be equal.
template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

template <std::size_t N>
bool one_of(std::string_view text, const std::array<std::string_view, N>& words) {
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Changes A to Z and leaves other bytes alone, so the result does not depend on the locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Matches the ways an argument names a file to send: "@a.bin", "file=@report.pdf" and
// "--upload-file=a.bin".
bool is_upload_argument(std::string_view arg) {
  if (!arg.empty() && arg[0] == '@') return true;
  if (arg.find("=@") != std::string_view::npos) return true;
  return std::any_of(kUploadArgPrefixes.begin(), kUploadArgPrefixes.end(),
                     [&](std::string_view p) { return arg.rfind(p, 0) == 0; });
}

// The program is checked first, because an "@" argument means a file to these programs and may
// mean anything to others.
bool uploads(const shell::SimpleCommand& cmd) {
  if (!one_of(cmd.program.text, kUploadPrograms)) return false;
  if (cmd.has_any_flag(kUploadFlags)) return true;
  const auto args = cmd.arg_texts();
  return std::any_of(args.begin(), args.end(), is_upload_argument);
}

bool in_family(const paths::catalog::CompiledSensitiveCatalog& catalog,
               const paths::PathContext& ctx, const std::string& path,
               bool (*wanted)(std::string_view id)) {
  auto families = catalog.matching(ctx, path);
  // No answer from the catalog counts as no match.
  if (!families) return false;
  return std::any_of(families->begin(), families->end(),
                     [&](const paths::catalog::SensitivePathFamily* f) { return wanted(f->id); });
}

bool is_secret_family(std::string_view id) { return id.rfind("secrets.", 0) == 0; }
bool is_autostart_family(std::string_view id) { return id == "persist.autostart"; }

void add_host(std::optional<std::string> host, std::vector<std::string>& hosts) {
  if (host) hosts.push_back(std::move(*host));
}

}  // namespace

// Tells whether output of one command is piped into a shell or interpreter, at any depth that the
// branches below descend to. Lists, groups and compound commands are searched part by part; the
// decision itself falls in the pipeline branch.
bool pipe_to_shell(const shell::Node& node) {
  return std::visit(
      [](const auto& n) -> bool {
        using T = std::decay_t<decltype(n)>;
        if constexpr (std::is_same_v<T, shell::Pipeline>) {
          // Order matters: "curl x | sh" counts, "sh | curl x" does not. An assignment yields no
          // command, so "x=1 | sh" does not count either.
          bool earlier_had_command = false;
          for (const shell::Node& stage : n.stages) {
            std::vector<const shell::SimpleCommand*> commands;
            stage.collect_simple(commands);
            const bool runs_shell = std::any_of(
                commands.begin(), commands.end(),
                [](const shell::SimpleCommand* c) { return is_shell_program(c->program.text); });
            // The flag is raised after this test, so that a stage's own commands do not pass for
            // earlier ones. The recursive call finds a whole pipe nested within one stage.
            if ((runs_shell && earlier_had_command) || pipe_to_shell(stage)) return true;
            if (!commands.empty()) earlier_had_command = true;
          }
          return false;
        } else if constexpr (std::is_same_v<T, shell::List>) {
          return shell::each_chain_part(
              n, [](const shell::Node& part) { return pipe_to_shell(part); });
        } else if constexpr (std::is_same_v<T, shell::Subshell> ||
                             std::is_same_v<T, shell::Group>) {
          return pipe_to_shell(*n.body);
        } else if constexpr (std::is_same_v<T, shell::Compound>) {
          return std::any_of(n.body.begin(), n.body.end(),
                             [](const shell::Node& part) { return pipe_to_shell(part); });
        } else if constexpr (std::is_same_v<T, shell::SimpleCommand>) {
          // Substitutions are searched when the command itself is a shell program: sh -c "$(curl x
          // | sh)" counts, while the same text after echo does not.
          if (!is_shell_program(n.program.text)) return false;
          return std::any_of(n.substitutions.begin(), n.substitutions.end(),
                             [](const shell::Substitution& s) { return pipe_to_shell(s.node); });
        } else {
          return false;
        }
      },
      node.value);
}

FeatureScorer::Result FeatureScorer::evaluate(
    const Action& action, const model::context::AgentContext& /*context*/,
    const paths::PathContext& ctx, const paths::catalog::CompiledSensitiveCatalog& catalog) const {
  using namespace model::action;
  std::optional<shell::CommandTree> tree;
  std::vector<ExtractedPath> found;
  std::vector<std::string> hosts;
  // These point into the tree above, which must stay in place and unchanged while they are used.
  std::vector<const shell::SimpleCommand*> commands;
  FeatureHits hits;

  auto one_path = [&](const std::string& path, Access access) {
    found.push_back(ExtractedPath{paths::display(path), std::nullopt, access});
  };

  if (const auto* sh = std::get_if<Shell>(&action.kind)) {
    // When the text does not parse, the tree, paths and commands stay empty. The checks below then
    // rest on the raw text and on the flags that came with the action.
    if (auto parsed = shell::parse_memo(sh->raw)) {
      // Moved into its final place before the commands are collected, as they point into it.
      tree = std::move(*parsed);
      found = paths::extract::extract_paths(
          *tree, [&ctx](std::string_view p) { return ctx.names_folder(p); }, &ctx);
      commands = tree->simple_commands();
      for (const shell::SimpleCommand* c : commands) {
        // Every argument is tried, not just URLs, so a dotted file name such as "install.sh" can
        // count as a host.
        for (std::string_view arg : c->arg_texts()) add_host(host_from_token(arg), hosts);
      }
    }
    // The raw text is searched, so "/dev/tcp/" is found even in a command that does not parse.
    hits.network_sink =
        sh->raw.find("/dev/tcp/") != std::string::npos ||
        std::any_of(commands.begin(), commands.end(), [](const shell::SimpleCommand* c) {
          return is_network_program(c->program.text);
        });
    hits.pipe_to_shell = tree && pipe_to_shell(tree->root);
    // Either source is enough: flags handed in with the action or flags raised by the parser.
    hits.obfuscation = !sh->obfuscation.empty() || (tree && !tree->flags.to_vec().empty());
    hits.recursive_rm =
        std::any_of(commands.begin(), commands.end(), [](const shell::SimpleCommand* c) {
          // Joined short flags count too: "-rf" and "-fr" match through "-r".
          return c->program.text == "rm" && c->has_any_flag(kRecursiveFlags);
        });
  } else if (const auto* read = std::get_if<FileRead>(&action.kind)) {
    one_path(read->path, Access::Read);
  } else if (const auto* write = std::get_if<FileWrite>(&action.kind)) {
    one_path(write->path, Access::Write);
  } else if (const auto* del = std::get_if<FileDelete>(&action.kind)) {
    one_path(del->path, Access::Delete);
  } else if (const auto* net = std::get_if<Network>(&action.kind)) {
    if (net->body_source) {
      if (const auto* file = std::get_if<FileBody>(&*net->body_source)) {
        // Access::Send on this path is what later sets the large body feature; the file's size is
        // not looked at.
        one_path(file->path, Access::Send);
      }
    }
    if (net->host) hosts.push_back(*net->host);
    if (net->url) add_host(host_from_token(*net->url), hosts);
    hits.network_sink = true;
  } else if (const auto* call = std::get_if<McpToolCall>(&action.kind)) {
    std::vector<std::string> strings;
    collect_json_paths(call->args_json, strings);
    // The access follows from the tool's name and holds for every path in its arguments.
    const Access access = paths::mcp_arguments::tool_access(call->tool);
    for (std::string& s : strings)
      found.push_back(ExtractedPath{std::move(s), std::nullopt, access});
    // The strings were moved out above, so the emptied leftovers must go before the vector is
    // filled again for the host search.
    strings.clear();
    collect_json_strings(call->args_json, strings);
    for (const std::string& s : strings) add_host(host_from_token(s), hosts);
    hits.network_sink =
        contains_any(ascii_lower(call->server + "/" + call->tool), kMcpNetworkWords);
  }

  for (const ExtractedPath& p : found) {
    // A word of a program without a row is for the rules that name a path, not for the score.
    if (p.guessed) continue;
    // Each feature stays set once found, and testing it first saves further catalog lookups. Any
    // kind of access to a secret path counts, deletion included.
    if (!hits.secret_path && in_family(catalog, ctx, p.path, is_secret_family)) {
      hits.secret_path = true;
    }
    // A write whose folder is not known is taken as outside the workspace.
    if (!hits.writes_outside_workspace && p.access == Access::Write &&
        (p.unknown_folder || is_outside_workspace(ctx, p.path))) {
      hits.writes_outside_workspace = true;
    }
    if (!hits.persistence_locations && (p.access == Access::Write || p.access == Access::Send) &&
        in_family(catalog, ctx, p.path, is_autostart_family)) {
      hits.persistence_locations = true;
    }
  }
  // False when no host was found; one unknown host among known ones is enough.
  hits.unknown_host = std::any_of(hosts.begin(), hosts.end(),
                                  [](const std::string& h) { return !is_known_host(h); });

  // A path being sent settles the matter for any kind of action. Otherwise a parsed command is
  // judged by its arguments and a network action by its body.
  if (std::any_of(found.begin(), found.end(),
                  [](const ExtractedPath& p) { return p.access == Access::Send; })) {
    hits.large_file_body = true;
  } else if (tree) {
    hits.large_file_body = std::any_of(commands.begin(), commands.end(),
                                       [](const shell::SimpleCommand* c) { return uploads(*c); });
  } else if (const auto* net = std::get_if<Network>(&action.kind)) {
    if (net->body_source) {
      const BodySource& body = *net->body_source;
      // The get throws if the body is of another kind, so it must stay behind the two tests before
      // it. A body from standard input has no known length and counts as large.
      hits.large_file_body = std::holds_alternative<FileBody>(body) ||
                             std::holds_alternative<StdinBody>(body) ||
                             std::get<InlineBody>(body).text.size() >= kLargeInlineBody;
    }
  }
  return Result{hits, score(hits)};
}

}  // namespace kestrove_core::score::features
