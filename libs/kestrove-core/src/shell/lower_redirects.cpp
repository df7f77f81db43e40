// Redirections, here-documents and redirected statements.
#include <algorithm>
#include <charconv>

#include "kestrove_core/shell/words.hpp"
#include "shell/lower.hpp"
#include "shell/printed.hpp"
#include "shell/syntax.hpp"

namespace kestrove_core::shell::lower {

namespace {

using syntax::children;
using syntax::is_bad;
using syntax::is_named;
using syntax::kind;

bool all_digits(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Decimal with an optional leading "+"; anything else, or a value past 32 bits, is no fd.
std::optional<std::uint32_t> parse_fd(std::string_view t) {
  if (t.starts_with('+')) t.remove_prefix(1);
  if (!all_digits(t)) return std::nullopt;
  std::uint32_t value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  if (ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_plain_number(std::string_view t) {
  if (!all_digits(t)) return std::nullopt;
  return parse_fd(t);
}

std::optional<RedirectKind> kind_of_operator(std::string_view op, std::string_view target) {
  if (op == "<") return RedirectKind::Read;
  if (op == ">" || op == ">|") return RedirectKind::Write;
  if (op == ">>") return RedirectKind::Append;
  if (op == "<>") return RedirectKind::ReadWrite;
  if (op == "&>") return RedirectKind::WriteBoth;
  if (op == "&>>") return RedirectKind::AppendBoth;
  if (op == "<&" || op == "<&-") return RedirectKind::Dup;
  if (op == ">&" || op == ">&-") {
    const bool descriptor = target.empty() || target == "-" || all_digits(target);
    return descriptor ? RedirectKind::Dup : RedirectKind::WriteBoth;
  }
  return std::nullopt;
}

// The redirect list of a subshell, group or compound statement.
std::vector<Redirect>* own_redirects(Node& node) {
  if (auto* s = std::get_if<Subshell>(&node.value)) return &s->redirects;
  if (auto* g = std::get_if<Group>(&node.value)) return &g->redirects;
  if (auto* c = std::get_if<Compound>(&node.value)) return &c->redirects;
  return nullptr;
}

// What redirects and words written after a statement belong to: its last command, found
// through the right side of lists and the last stage of pipelines.
Node* last_command(Node& node) {
  Node* at = &node;
  while (true) {
    if (auto* l = std::get_if<List>(&at->value)) {
      at = &*l->right;
    } else if (auto* p = std::get_if<Pipeline>(&at->value); p && !p->stages.empty()) {
      at = &p->stages.back();
    } else {
      return at;
    }
  }
}

// Whether a redirect of the statement surely replaces standard input: an input operator with
// no descriptor, or descriptor 0.
bool takes_stdin(std::string_view source, TSNode statement) {
  for (TSNode child : syntax::named_children(statement)) {
    const std::string_view k = kind(child);
    if (k != "file_redirect" && k != "heredoc_redirect" && k != "herestring_redirect") continue;
    bool input = k != "file_redirect";
    std::optional<std::uint32_t> fd;
    for (TSNode part : children(child)) {
      const std::string_view t = syntax::text(source, part);
      if (kind(part) == "file_descriptor") fd = parse_fd(t);
      if (!is_named(part) && (t == "<" || t == "<>")) input = true;
    }
    if (input && (!fd || *fd == 0)) return true;
  }
  return false;
}

// The last stage of the pipeline a statement ends with, or a null node.
TSNode last_stage(TSNode statement) {
  TSNode at = statement;
  while (kind(at) == "list") {
    const std::uint32_t n = ts_node_named_child_count(at);
    if (n == 0) return TSNode{};
    at = ts_node_named_child(at, n - 1);
  }
  if (kind(at) != "pipeline") return TSNode{};
  const std::uint32_t n = ts_node_named_child_count(at);
  return n == 0 ? TSNode{} : ts_node_named_child(at, n - 1);
}

std::vector<Node> stages_of(Node node) {
  if (auto* p = std::get_if<Pipeline>(&node.value)) return std::move(p->stages);
  std::vector<Node> out;
  out.push_back(std::move(node));
  return out;
}

}  // namespace

Result<FileRedirect> Lower::lower_file_redirect_with_extras(TSNode node) {
  KESTROVE_TRY_VOID(check_separated(node));
  FileRedirect out;
  Redirect& r = out.redirect.redirect;
  std::string_view op;
  bool have_target = false;
  for (TSNode child : children(node)) {
    if (is_bad(child)) return tl::unexpected(syntax_error(child, "bad redirect"));
    if (!is_named(child)) {
      op = text(child);
      continue;
    }
    if (kind(child) == "file_descriptor") {
      r.fd = parse_fd(text(child));
      continue;
    }
    KESTROVE_TRY(word, lower_word(child));
    if (!have_target) {
      r.target = std::move(word.word);
      out.redirect.substitutions = std::move(word.substitutions);
      have_target = true;
    } else {
      out.extras.push_back(ExtraWord{std::move(word), syntax::end(child)});
    }
  }
  const std::optional<RedirectKind> k = kind_of_operator(op, r.target.text);
  if (!k) {
    return tl::unexpected(syntax_error(node, "unknown redirect `" + std::string(op) + "`"));
  }
  r.kind = *k;
  if (op == ">&" || op == "<&") {
    // The shell takes quotes and backslashes out of such a target twice, and reads a target
    // starting with "-" as "-" (close) followed by a word: judge neither as a file name.
    const std::string_view raw = r.target.raw;
    const bool requoted = raw.find_first_of("\\'\"") != std::string_view::npos;
    if (requoted || (raw.size() > 1 && raw.front() == '-')) return tl::unexpected(misread(node));
  }
  if ((op == "<&-" || op == ">&-") && have_target) {
    // "-" ends the operator: what the grammar took for its target is the next word.
    return tl::unexpected(misread(node));
  }
  if ((op == "<&-" || op == ">&-") && r.target.text.empty()) {
    r.target.text = "-";
    r.target.raw += "-";
  }
  return out;
}

Result<LoweredRedirect> Lower::lower_herestring(TSNode node) {
  LoweredRedirect out;
  out.redirect.kind = RedirectKind::HereString;
  for (TSNode child : children(node)) {
    if (is_bad(child)) return tl::unexpected(syntax_error(child, "bad here-string"));
    if (!is_named(child)) continue;
    if (kind(child) == "file_descriptor") {
      out.redirect.fd = parse_fd(text(child));
      continue;
    }
    KESTROVE_TRY(word, lower_word(child));
    out.redirect.target = std::move(word.word);
    out.substitutions = std::move(word.substitutions);
  }
  return out;
}

Result<Heredoc> Lower::lower_heredoc(TSNode node) {
  Heredoc out;
  Redirect& r = out.doc.redirect;
  r.kind = RedirectKind::HereDoc;
  r.body = std::string();
  ListOp connector = ListOp::Then;
  for (TSNode child : children(node)) {
    if (is_bad(child)) return tl::unexpected(syntax_error(child, "bad heredoc"));
    const std::string_view k = kind(child);
    if (!is_named(child)) {
      if (k == "&&") connector = ListOp::And;
      if (k == "||") connector = ListOp::Or;
      continue;
    }
    if (k == "heredoc_start") {
      const std::string_view raw = text(child);
      words::HeredocDelimiter d = words::heredoc_delimiter(raw);
      r.target = Word{std::move(d.text), std::string(raw), !d.quoted};
    } else if (k == "heredoc_body") {
      // For "<<-" the grammar starts the body after the first line's leading tabs; the body
      // is kept as written, so take them back.
      std::size_t from = syntax::start(child);
      std::size_t back = from;
      while (back > 0 && source_[back - 1] == '\t') --back;
      if (back < from && back > 0 && source_[back - 1] == '\n') from = back;
      r.body = std::string(source_.substr(from, syntax::end(child) - from));
      KESTROVE_TRY_VOID(collect_substitutions(child, out.doc.substitutions));
    } else if (k == "heredoc_end") {
      continue;
    } else if (k == "file_descriptor") {
      r.fd = parse_fd(text(child));
    } else if (k == "file_redirect") {
      KESTROVE_TRY(redirect, lower_file_redirect_with_extras(child));
      out.same_line.push_back(std::move(redirect.redirect));
    } else if (k == "herestring_redirect") {
      KESTROVE_TRY(redirect, lower_herestring(child));
      out.same_line.push_back(std::move(redirect));
    } else if (k == "pipeline") {
      std::vector<Node> stages;
      for (TSNode stage : syntax::named_children(child)) {
        if (!is_statement_kind(kind(stage))) continue;
        KESTROVE_TRY(lowered, lower_statement(stage));
        stages.push_back(std::move(lowered));
      }
      Node target = stages.size() == 1 ? std::move(stages.front()) : Node(Pipeline{std::move(stages)});
      out.follow = FollowOn{true, ListOp::Then, std::move(target)};
    } else if (is_statement_kind(k)) {
      KESTROVE_TRY(lowered, lower_statement(child));
      out.follow = FollowOn{false, connector, std::move(lowered)};
    } else if (is_word_kind(k)) {
      KESTROVE_TRY(word, lower_word(child));
      out.extras.push_back(std::move(word));
    }
  }
  return out;
}

std::optional<std::string> Lower::redirected_text(TSNode statement) {
  std::optional<TSNode> feeder;
  for (TSNode child : syntax::named_children(statement)) {
    const std::string_view k = kind(child);
    if (k != "file_redirect" && k != "heredoc_redirect" && k != "herestring_redirect") continue;
    bool input = k != "file_redirect";
    std::optional<std::uint32_t> fd;
    TSNode target{};
    for (TSNode part : children(child)) {
      const std::string_view t = text(part);
      if (kind(part) == "file_descriptor") {
        fd = parse_fd(t);
      } else if (!is_named(part)) {
        input = input || t == "<" || t == "<>";
      } else if (ts_node_is_null(target)) {
        target = part;
      }
    }
    if (!input || (fd && *fd != 0)) continue;
    // The last redirect of standard input is the one that counts.
    const bool substituted = k == "file_redirect" && !ts_node_is_null(target) &&
                             kind(target) == "process_substitution" &&
                             text(target).starts_with("<(");
    feeder = substituted ? std::optional<TSNode>(target) : std::nullopt;
  }
  if (!feeder) return std::nullopt;
  std::vector<TSNode> statements;
  for (TSNode child : syntax::named_children(*feeder)) {
    if (is_statement_kind(kind(child))) statements.push_back(child);
  }
  if (statements.size() != 1 || kind(statements.front()) != "command") return std::nullopt;
  // Lowered once more here (the redirect's own lowering reports any error): a command that
  // prints from its words alone changes nothing on the way.
  auto printer = lower_statement(statements.front());
  if (!printer) return std::nullopt;
  const auto* simple = std::get_if<SimpleCommand>(&printer->value);
  if (simple == nullptr || !simple->substitutions.empty()) return std::nullopt;
  auto fed = printed::printed_text(*simple);
  if (!fed || !fed->known) return std::nullopt;
  return std::move(fed->text);
}

std::optional<std::string> Lower::here_text(TSNode statement) {
  std::optional<std::string> out;
  for (TSNode child : syntax::named_children(statement)) {
    const std::string_view k = kind(child);
    if (k == "file_redirect" && text(child).find('<') != std::string_view::npos) out.reset();
    if (k != "herestring_redirect" && k != "heredoc_redirect") continue;
    SimpleCommand holder;
    if (k == "herestring_redirect") {
      auto lowered = lower_herestring(child);
      if (!lowered) return std::nullopt;
      holder.redirects.push_back(std::move(lowered->redirect));
    } else {
      auto lowered = lower_heredoc(child);
      if (!lowered) return std::nullopt;
      holder.redirects.push_back(std::move(lowered->doc.redirect));
    }
    if (holder.redirects.back().fd.value_or(0) != 0) continue;
    const auto fed = printed::stdin_text(holder);
    out = fed && fed->known ? std::optional<std::string>(fed->text) : std::nullopt;
  }
  return out;
}

Result<void> Lower::feed_shell_script(Node& body, const std::optional<std::string>& fed) {
  auto* shell = std::get_if<SimpleCommand>(&body.value);
  if (shell == nullptr || !is_shell(shell->program.text) || !reads_script_from_stdin(shell->args) ||
      std::find(shell->wrappers.begin(), shell->wrappers.end(), "xargs") != shell->wrappers.end()) {
    return {};
  }
  const Redirect* in = printed::stdin_redirect(*shell);
  if (in == nullptr || in->kind != RedirectKind::Read) return {};
  const auto index = static_cast<std::size_t>(in - shell->redirects.data());
  const auto from = std::find_if(
      shell->substitutions.begin(), shell->substitutions.end(), [&](const Substitution& s) {
        return s.site == SubstSite::redirect_word(index) && s.kind == SubstKind::ProcessIn;
      });
  if (from == shell->substitutions.end()) return {};
  if (!fed) {
    flags_.eval_dynamic = true;
    if (unknown_script(from->node)) unknown_code_ = true;
    return {};
  }
  shell->substitutions.erase(from);
  shell->redirects.erase(shell->redirects.begin() + static_cast<std::ptrdiff_t>(index));
  const std::string program = shell->program.text;
  KESTROVE_TRY(script, nested(std::move(*shell), *fed, program));
  body = std::move(script);
  return {};
}

Result<Node> Lower::lower_redirected(TSNode node) {
  // The body may end up under a list made for redirect substitutions and under a here-document's
  // follow-on: two levels.
  Nest nest(*this, 2);
  if (nest.too_deep()) return tl::unexpected(syntax_error(node, "command nests too deeply"));

  const TSNode body_node = syntax::field(node, "body");
  Node body;
  std::optional<std::string> fed_text;  // what a `< <(…)` of fixed text gives the command
  if (!ts_node_is_null(body_node)) {
    // The grammar puts a redirect of a pipeline's last command on the whole statement: a shell
    // there that reads its standard input from a file is not fed by the pipe.
    const TSNode taken = takes_stdin(source_, node) ? last_stage(body_node) : TSNode{};
    const TSNode outer = std::exchange(stdin_taken_, taken);
    // An xargs command reads a `< <(printf …)` of fixed text as it reads a pipe from it.
    if (kind(body_node) == "command") fed_text = redirected_text(node);
    // A while loop that reads lines reads them from its own here-string or here-document too.
    if (kind(body_node) == "while_statement") {
      fed_text = redirected_text(node);
      if (!fed_text) fed_text = here_text(node);
    }
    std::optional<std::string> outer_piped = std::move(piped_text_);
    piped_text_ = fed_text ? fed_text : outer_piped;
    auto lowered = lower_statement(body_node);
    piped_text_ = std::move(outer_piped);
    stdin_taken_ = outer;
    if (!lowered) return tl::unexpected(std::move(lowered.error()));
    body = std::move(*lowered);
  }

  // A number written right before a redirect operator is its descriptor, even when the
  // grammar took it for the command's last argument or a previous redirect's extra word.
  struct Pending {
    Word word;
    std::uint32_t value = 0;
    std::uint32_t end = 0;
    bool from_body = false;
    std::size_t place = 0;  // for an extra word: its index among the extra words
  };
  std::optional<Pending> pending;
  if (auto* simple = std::get_if<SimpleCommand>(&body.value); simple && !simple->args.empty()) {
    const std::uint32_t count = ts_node_named_child_count(body_node);
    const TSNode last = count ? ts_node_named_child(body_node, count - 1) : TSNode{};
    if (count && kind(last) == "number") {
      if (auto value = parse_plain_number(text(last))) {
        pending = Pending{std::move(simple->args.back()), *value, syntax::end(last), true, 0};
        simple->args.pop_back();
      }
    }
  }

  std::vector<LoweredRedirect> redirects;
  std::vector<LoweredWord> extras;
  std::optional<FollowOn> follow;
  const auto give_back = [&]() {
    if (!pending) return;
    if (pending->from_body) {
      std::get<SimpleCommand>(body.value).args.push_back(std::move(pending->word));
    } else {
      // Back where it was written: extra words that came after it may be collected already.
      const auto place = static_cast<std::ptrdiff_t>(std::min(pending->place, extras.size()));
      extras.insert(extras.begin() + place, LoweredWord{std::move(pending->word), {}});
    }
    pending.reset();
  };
  // Settles a pending number against the redirect lowered from a child starting at `at`.
  const auto settle = [&](std::uint32_t at, Redirect* redirect) {
    if (!pending) return;
    if (redirect && at == pending->end && !redirect->fd) {
      redirect->fd = pending->value;
      pending.reset();
    } else {
      give_back();
    }
  };

  std::uint32_t previous_end = syntax::start(node);
  for (TSNode child : children(node)) {
    const std::uint32_t at = syntax::start(child);
    const std::uint32_t gap_start = std::min(previous_end, at);
    previous_end = std::max(previous_end, syntax::end(child));
    if (words::is_lone_dash(source_.substr(gap_start, at - gap_start))) {
      // A "-" that the grammar dropped before this redirect: the shell's next word.
      settle(gap_start, nullptr);
      extras.push_back(LoweredWord{Word::literal("-"), {}});
    }
    if (ts_node_eq(child, body_node)) continue;
    if (is_bad(child)) return tl::unexpected(syntax_error(child, "bad redirect"));
    const std::string_view k = kind(child);
    if (k == "file_redirect") {
      KESTROVE_TRY(lowered, lower_file_redirect_with_extras(child));
      settle(at, &lowered.redirect.redirect);
      redirects.push_back(std::move(lowered.redirect));
      for (ExtraWord& extra : lowered.extras) {
        const auto value = extra.word.word.dynamic ? std::nullopt
                                                   : parse_plain_number(extra.word.word.text);
        if (value && !pending) {
          pending = Pending{std::move(extra.word.word), *value, extra.end, false, extras.size()};
        } else {
          extras.push_back(std::move(extra.word));
        }
      }
    } else if (k == "herestring_redirect") {
      KESTROVE_TRY(lowered, lower_herestring(child));
      settle(at, &lowered.redirect);
      redirects.push_back(std::move(lowered));
    } else if (k == "heredoc_redirect") {
      KESTROVE_TRY(doc, lower_heredoc(child));
      settle(at, &doc.doc.redirect);
      redirects.push_back(std::move(doc.doc));
      for (LoweredRedirect& r : doc.same_line) redirects.push_back(std::move(r));
      for (LoweredWord& w : doc.extras) extras.push_back(std::move(w));
      if (doc.follow) follow = std::move(doc.follow);
    } else {
      settle(at, nullptr);
    }
  }
  give_back();

  // Whether a here-document or here-string feeds the command a script of its own.
  bool fed = false;
  if (!redirects.empty()) {
    Node* at = last_command(body);
    auto& v = at->value;
    if (auto* simple = std::get_if<SimpleCommand>(&v)) {
      const bool feeds_text = std::any_of(redirects.begin(), redirects.end(), [](const auto& r) {
        return r.redirect.kind == RedirectKind::HereDoc ||
               r.redirect.kind == RedirectKind::HereString;
      });
      for (LoweredRedirect& r : redirects) push_redirect(*simple, std::move(r));
      // What read and mapfile take comes from these redirects (a here-document).
      const std::string& program = simple->program.text;
      if (program == "read" || program == "mapfile" || program == "readarray") {
        track_values(*simple);
      }
      fed = feeds_text;
    } else if (std::vector<Redirect>* own = own_redirects(*at)) {
      SimpleCommand holder;
      for (std::size_t i = 0; i < redirects.size(); ++i) {
        for (Found& f : redirects[i].substitutions) {
          holder.substitutions.push_back(
              Substitution{SubstSite::redirect_word(i), std::move(f.node), f.kind});
        }
        own->push_back(std::move(redirects[i].redirect));
      }
      if (!holder.substitutions.empty()) {
        *at = list_node(std::move(*at), ListOp::Then, Node(std::move(holder)));
      }
    } else if (std::holds_alternative<Assignments>(v)) {
      SimpleCommand holder;
      for (LoweredRedirect& r : redirects) push_redirect(holder, std::move(r));
      *at = list_node(std::move(*at), ListOp::Then, Node(std::move(holder)));
    } else if (std::holds_alternative<Empty>(v)) {
      SimpleCommand holder;
      for (LoweredRedirect& r : redirects) push_redirect(holder, std::move(r));
      *at = Node(std::move(holder));
    }
    // A pipeline without stages has nothing to carry the redirects.
  }

  if (!ts_node_is_null(body_node) && kind(body_node) == "command") {
    KESTROVE_TRY_VOID(feed_shell_script(body, fed_text));
  }

  if (!extras.empty()) {
    // The words belong to the command the redirects belong to.
    Node* at = last_command(body);
    auto* simple = std::get_if<SimpleCommand>(&at->value);
    // Dropping them would judge a command without words it has.
    if (!simple) return tl::unexpected(misread(node));
    for (LoweredWord& extra : extras) {
      KESTROVE_TRY(expanded, expand_braces(std::move(extra)));
      for (LoweredWord& w : expanded) {
        for (Found& f : w.substitutions) {
          simple->substitutions.push_back(
              Substitution{SubstSite::argument(simple->args.size()), std::move(f.node), f.kind});
        }
        simple->args.push_back(std::move(w.word));
      }
    }
  }
  if (fed) {
    // Its script is read once the command has all its words.
    if (auto* simple = std::get_if<SimpleCommand>(&last_command(body)->value)) {
      KESTROVE_TRY_VOID(add_stdin_hooks(*simple));
    }
  }

  if (follow) {
    if (follow->pipe) {
      std::vector<Node> stages = stages_of(std::move(body));
      for (Node& s : stages_of(std::move(follow->node))) stages.push_back(std::move(s));
      KESTROVE_TRY_VOID(feed_shells(stages));
      body = Node(Pipeline{std::move(stages)});
    } else {
      body = list_node(std::move(body), follow->op, std::move(follow->node));
    }
  }
  return body;
}

}  // namespace kestrove_core::shell::lower
