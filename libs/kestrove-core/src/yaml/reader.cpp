/*
 * Parses YAML text into a flat Document and offers Value as a cursor over it. Nodes are stored in
 * one array and refer to children by index through a second array, so an alias can share its
 * target's subtree instead of copying it. The parse keeps a stack of open containers: nodes are
 * attached to the innermost one, and a container's child list is written out when it closes. Value
 * objects link back to the Value they came from, and that chain yields the key path shown in
 * errors.
 */
#include "kestrove_core/yaml/reader.hpp"

#include <fmt/format.h>
#include <yaml.h>

#include <algorithm>
#include <limits>
#include <unordered_map>

#include "kestrove_core/json/read.hpp"
#include "yaml/scalar.hpp"

namespace kestrove_core::yaml {

std::string Error::to_string() const {
  std::string out;
  if (!path.empty()) {
    out += path;
    out += ": ";
  }
  out += message;
  if (line > 0) out += fmt::format(" at line {} column {}", line, column);
  return out;
}

namespace {

constexpr std::string_view kStrTag = "tag:yaml.org,2002:str";
constexpr std::string_view kMapTag = "tag:yaml.org,2002:map";
constexpr std::string_view kSeqTag = "tag:yaml.org,2002:seq";

// Clamps at the maximum instead of wrapping, so a huge expansion can't come out as a small count
// and slip under the alias limit.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// libyaml passes a null pointer for a tag or anchor that is absent; this turns it into an empty
// view.
std::string_view as_view(const yaml_char_t* s) {
  return s ? std::string_view(reinterpret_cast<const char*>(s)) : std::string_view();
}

// libyaml counts lines and columns from 0, error messages from 1.
Error error_at(std::string message, const yaml_mark_t& mark) {
  return Error{"", std::move(message), mark.line + 1, mark.column + 1};
}

// Frees the parser on whichever return path run() takes.
struct ParserGuard {
  yaml_parser_t parser;
  ParserGuard() { yaml_parser_initialize(&parser); }
  ~ParserGuard() { yaml_parser_delete(&parser); }
};

// Owns the current event. The live flag is set only after a successful parse call, so an event is
// deleted once and an unfilled one is never deleted.
struct EventGuard {
  yaml_event_t event;
  bool live = false;
  ~EventGuard() { reset(); }
  void reset() {
    if (live) yaml_event_delete(&event);
    live = false;
  }
};

}  // namespace

// Turns libyaml's event stream into a Document, enforcing the reader's limits as it goes.
class Builder {
 public:
  Builder(std::string_view text, std::size_t max_depth) : text_(text), max_depth_(max_depth) {}

  tl::expected<Document, Error> run() {
    ParserGuard guard;
    yaml_parser_t& parser = guard.parser;
    // libyaml reads straight from this buffer, so the text must stay alive until run() returns.
    yaml_parser_set_input_string(&parser, reinterpret_cast<const unsigned char*>(text_.data()),
                                 text_.size());
    // Fixing the encoding stops libyaml from choosing one by a byte order mark.
    yaml_parser_set_encoding(&parser, YAML_UTF8_ENCODING);
    EventGuard ev;
    int documents = 0;
    for (;;) {
      // The previous event's strings are freed here, so whatever is needed later must have been
      // copied out of it.
      ev.reset();
      if (!yaml_parser_parse(&parser, &ev.event)) return tl::unexpected(parser_error(parser));
      ev.live = true;
      const yaml_event_t& e = ev.event;
      switch (e.type) {
        case YAML_STREAM_START_EVENT:
        case YAML_NO_EVENT:
          break;
        case YAML_DOCUMENT_START_EVENT:
          if (documents > 0) {
            return tl::unexpected(
                error_at("the text holds more than one YAML document; only one document is read",
                         e.start_mark));
          }
          break;
        case YAML_DOCUMENT_END_EVENT:
          // Counted at the end event, so the check at a document start sees only documents already
          // completed.
          ++documents;
          break;
        case YAML_STREAM_END_EVENT:
          if (documents == 0) {
            return tl::unexpected(
                error_at("unexpected end of input: the text holds no YAML document", e.start_mark));
          }
          return std::move(doc_);
        case YAML_SCALAR_EVENT:
          if (auto r = scalar(e); !r) return tl::unexpected(std::move(r.error()));
          break;
        case YAML_SEQUENCE_START_EVENT:
        case YAML_MAPPING_START_EVENT:
          if (auto r = open(e); !r) return tl::unexpected(std::move(r.error()));
          break;
        case YAML_SEQUENCE_END_EVENT:
        case YAML_MAPPING_END_EVENT:
          close();
          break;
        case YAML_ALIAS_EVENT:
          if (auto r = alias(e); !r) return tl::unexpected(std::move(r.error()));
          break;
      }
    }
  }

 private:
  // A container whose end event has not arrived yet. The anchor is copied because its event is
  // gone by the time the container closes, and children are gathered here because nested
  // containers write their own runs first.
  struct Open {
    std::uint32_t node;
    std::string anchor;
    std::vector<std::uint32_t> children;
  };

  Error parser_error(const yaml_parser_t& p) const {
    std::string message = p.problem ? p.problem : "unknown YAML error";
    // Errors on the byte level carry an offset rather than a mark, so line and column are worked
    // out from the text. The offset is clamped to the text's end.
    if (p.error == YAML_READER_ERROR) {
      if (p.problem_value != -1) message += fmt::format(" (byte 0x{:02x})", p.problem_value);
      auto [line, column] = json::line_column(text_, std::min(p.problem_offset, text_.size()));
      return Error{"", std::move(message), line, column};
    }
    if (p.context) message = fmt::format("{} {}", message, p.context);
    return error_at(std::move(message), p.problem_mark);
  }

  // Returns an index, not a reference: the next push_back may move the array and leave references
  // into it dangling.
  std::uint32_t add_node(Kind kind, const yaml_mark_t& mark) {
    Document::Node node;
    node.kind = kind;
    node.line = static_cast<std::uint32_t>(mark.line + 1);
    node.column = static_cast<std::uint32_t>(mark.column + 1);
    doc_.nodes_.push_back(std::move(node));
    return static_cast<std::uint32_t>(doc_.nodes_.size() - 1);
  }

  // Hands a finished node to its container, or makes it the document's root.
  void attach(std::uint32_t node) {
    if (stack_.empty()) {
      doc_.root_ = node;
    } else {
      stack_.back().children.push_back(node);
    }
  }

  tl::expected<void, Error> scalar(const yaml_event_t& e) {
    const auto& s = e.data.scalar;
    std::string_view tag = as_view(s.tag);
    // Only an untagged plain scalar gets its type from its text. Quoted and block styles, and the
    // tags "!" and str, give a string, so "12" in quotes stays text.
    bool plain = s.style == YAML_PLAIN_SCALAR_STYLE && tag.empty();
    if (!tag.empty() && tag != "!" && tag != kStrTag) {
      return tl::unexpected(error_at(fmt::format("unsupported YAML tag `{}`", tag), e.start_mark));
    }
    std::uint32_t i = add_node(Kind::Scalar, e.start_mark);
    Document::Node& node = doc_.nodes_[i];
    node.text.assign(reinterpret_cast<const char*>(s.value), s.length);
    node.plain = plain;
    node.type = plain ? resolve_plain(node.text) : ScalarType::String;
    // A repeated anchor name replaces the earlier one; aliases already read keep the node they
    // were attached to.
    if (s.anchor) anchors_[std::string(as_view(s.anchor))] = i;
    attach(i);
    return {};
  }

  tl::expected<void, Error> open(const yaml_event_t& e) {
    bool mapping = e.type == YAML_MAPPING_START_EVENT;
    std::string_view tag = as_view(mapping ? e.data.mapping_start.tag : e.data.sequence_start.tag);
    if (!tag.empty() && tag != "!" && tag != (mapping ? kMapTag : kSeqTag)) {
      return tl::unexpected(error_at(fmt::format("unsupported YAML tag `{}`", tag), e.start_mark));
    }
    // The container about to open counts too: with a limit of 128, the one that would be the 129th
    // open level is refused.
    if (stack_.size() + 1 > max_depth_) {
      return tl::unexpected(error_at(
          fmt::format("recursion limit exceeded: nesting deeper than {} levels", max_depth_),
          e.start_mark));
    }
    std::uint32_t i = add_node(mapping ? Kind::Mapping : Kind::Sequence, e.start_mark);
    const yaml_char_t* anchor =
        mapping ? e.data.mapping_start.anchor : e.data.sequence_start.anchor;
    stack_.push_back(Open{i, std::string(as_view(anchor)), {}});
    return {};
  }

  // Moves the finished container's children into the shared array as one contiguous run and
  // computes its height and size from them. For a mapping the run alternates key and value, so
  // count is twice the number of entries.
  void close() {
    Open top = std::move(stack_.back());
    // Popped before attach(), which would otherwise hand the node to itself instead of its parent.
    stack_.pop_back();
    Document::Node& node = doc_.nodes_[top.node];
    node.first = static_cast<std::uint32_t>(doc_.children_.size());
    node.count = static_cast<std::uint32_t>(top.children.size());
    std::uint32_t height = 0;
    std::uint64_t size = 1;
    for (std::uint32_t c : top.children) {
      const Document::Node& child = doc_.nodes_[c];
      height = std::max(height, child.height);
      size = saturating_add(size, child.size);
    }
    // An empty container has height 1, and each level around it adds one more.
    node.height = height + 1;
    node.size = size;
    doc_.children_.insert(doc_.children_.end(), top.children.begin(), top.children.end());
    // Registered only now, when height and size are final. An alias inside its own anchor
    // therefore finds no such name, which keeps the node graph free of cycles.
    if (!top.anchor.empty()) anchors_[top.anchor] = top.node;
    attach(top.node);
  }

  tl::expected<void, Error> alias(const yaml_event_t& e) {
    std::string name(as_view(e.data.alias.anchor));
    auto it = anchors_.find(name);
    if (it == anchors_.end()) {
      return tl::unexpected(error_at(fmt::format("unknown anchor `{}`", name), e.start_mark));
    }
    const Document::Node& target = doc_.nodes_[it->second];
    // The target's whole height lands below the current depth: 31 open levels plus a height of 100
    // makes 131, over a limit of 128.
    if (stack_.size() + target.height > max_depth_) {
      return tl::unexpected(error_at(
          fmt::format("recursion limit exceeded: nesting deeper than {} levels", max_depth_),
          e.start_mark));
    }
    // The total runs over the whole document, and a target's size includes what its own aliases
    // expand to, so nested aliases can't multiply unnoticed.
    alias_nodes_ = saturating_add(alias_nodes_, target.size);
    if (alias_nodes_ > kMaxAliasNodes) {
      return tl::unexpected(
          error_at(fmt::format("aliases expand the document beyond {} nodes", kMaxAliasNodes),
                   e.start_mark));
    }
    attach(it->second);
    return {};
  }

  std::string_view text_;
  std::size_t max_depth_;
  Document doc_;
  // Innermost container last; the size is the current nesting depth.
  std::vector<Open> stack_;
  std::unordered_map<std::string, std::uint32_t> anchors_;
  std::uint64_t alias_nodes_ = 0;
};

tl::expected<Document, Error> parse(std::string_view text, std::size_t max_depth) {
  return Builder(text, max_depth).run();
}

// --- Value -------------------------------------------------------------------------------

std::size_t Value::size() const { return n().kind == Kind::Mapping ? n().count / 2 : n().count; }

// The result points back at this Value, which must outlive it for path() to work. The same holds
// for value() and find().
Value Value::item(std::size_t i) const {
  return Value(this, doc_->child(n().first + static_cast<std::uint32_t>(i)), {}, i);
}

Value Value::key(std::size_t i) const {
  // A key is reported with the path of the mapping holding it.
  Value k = *this;
  // Only the node is swapped; the copied parent link and name make the path that of the mapping.
  k.node_ = doc_->child(n().first + static_cast<std::uint32_t>(2 * i));
  return k;
}

Value Value::value(std::size_t i) const {
  const Document::Node& k = doc_->node(doc_->child(n().first + static_cast<std::uint32_t>(2 * i)));
  std::uint32_t v = doc_->child(n().first + static_cast<std::uint32_t>(2 * i + 1));
  // A key that is not a scalar is named by its kind; readers refuse such keys anyway.
  std::string_view name = k.kind == Kind::Scalar ? std::string_view(k.text) : "?";
  // An empty key_ marks a sequence item in append_path, so an empty key must be given a visible
  // name.
  if (name.empty()) name = "\"\"";
  return Value(this, v, name, 0);
}

// Scans in document order and returns the first key with this text, whatever its type. Duplicates
// stay in the document, and a non-mapping simply has no match.
std::optional<Value> Value::find(std::string_view key) const {
  if (!is_mapping()) return std::nullopt;
  for (std::size_t i = 0; i < size(); ++i) {
    const Document::Node& k =
        doc_->node(doc_->child(n().first + static_cast<std::uint32_t>(2 * i)));
    if (k.kind == Kind::Scalar && k.text == key) return value(i);
  }
  return std::nullopt;
}

void Value::append_path(std::string& out) const {
  if (!parent_) return;
  // Ancestors write first, so the path reads from the root down, as in "a.b[0]". The root has no
  // parent and adds nothing, and no dot precedes the first key.
  parent_->append_path(out);
  if (key_.empty()) {
    out += fmt::format("[{}]", index_);
  } else {
    if (!out.empty()) out += '.';
    out += key_;
  }
}

std::string Value::path() const {
  std::string out;
  append_path(out);
  return out;
}

Error Value::fail(std::string message) const {
  return Error{path(), std::move(message), line(), column()};
}

}  // namespace kestrove_core::yaml
