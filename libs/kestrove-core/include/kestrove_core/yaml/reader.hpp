#pragma once
// The one strict YAML reader of the program (policy files, risk weights, manifests, protected
// apps). `parse` turns a text into a read-only node tree; `Value` walks that tree and knows
// the key path of every node, so each reading failure names where it happened:
//
//   rules[3].match.paths: invalid type: string "~/.ssh", expected a sequence at line 9 column 12
//
// Plain scalars are typed by the YAML 1.2 core schema ("true" and "12" are a boolean and an
// integer, '"true"' stays text). The record readers below refuse unknown and repeated keys and
// report missing required keys in declared order.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <type_traits>
#include <utility>
#include <vector>

namespace kestrove_core::yaml {

// Levels of nested mappings and sequences a document may have.
inline constexpr std::size_t kMaxDepth = 128;
// Nodes that aliases may add to a document when they are followed; a few lines of anchors
// could otherwise expand into billions of nodes.
inline constexpr std::uint64_t kMaxAliasNodes = 100'000;

struct Error {
  std::string path;        // "rules[3].match"; empty for the document root and syntax errors
  std::string message;     // what is wrong, without path and position
  std::size_t line = 0;    // 1-based; 0 when unknown
  std::size_t column = 0;  // 1-based, in characters
  // "{path}: {message} at line {line} column {column}"; the path part only when there is a
  // path, the position part only when the line is known.
  std::string to_string() const;
};

enum class Kind : std::uint8_t { Scalar, Sequence, Mapping };

// What a scalar is under the YAML 1.2 core schema. Quoted and block scalars, and scalars
// tagged `!` or `!!str`, are always strings.
enum class ScalarType : std::uint8_t { Null, Bool, Int, Float, String };

// A parsed document: the tree of one YAML document, aliases resolved to shared nodes.
class Document {
 public:
  struct Node {
    Kind kind = Kind::Scalar;
    ScalarType type = ScalarType::String;
    bool plain = false;        // written as a plain scalar, without a tag
    std::uint32_t line = 0;    // 1-based
    std::uint32_t column = 0;  // 1-based
    std::uint32_t first = 0;   // children: index into `children`
    std::uint32_t count = 0;   // number of children (2 per mapping entry: key, value)
    std::uint32_t height = 0;  // levels of containers in this subtree (0 for a scalar)
    std::uint64_t size = 1;    // nodes in the subtree with aliases followed (saturating)
    std::string text;          // a scalar's text, as written
  };

  const Node& node(std::uint32_t i) const { return nodes_[i]; }
  std::uint32_t child(std::uint32_t i) const { return children_[i]; }
  std::uint32_t root() const { return root_; }

 private:
  friend class Builder;
  std::vector<Node> nodes_;
  std::vector<std::uint32_t> children_;
  std::uint32_t root_ = 0;
};

// Reads exactly one YAML document. Refused: a text without a document (empty, or comments
// only), a second document, syntax errors and invalid UTF-8 (libyaml's text), nesting deeper
// than `max_depth`, unknown anchors, aliases expanding beyond `kMaxAliasNodes`, and tags
// other than `!`, `!!str`, `!!map` and `!!seq`. A document marker with nothing after it is a
// document holding one empty scalar.
tl::expected<Document, Error> parse(std::string_view text, std::size_t max_depth = kMaxDepth);

// One node of a document together with how it was reached. A child refers to its parent, so
// keep a value alive while its children are in use (as a recursive reader naturally does).
class Value {
 public:
  explicit Value(const Document& doc) : doc_(&doc), node_(doc.root()) {}

  Kind kind() const { return n().kind; }
  bool is_scalar() const { return n().kind == Kind::Scalar; }
  bool is_sequence() const { return n().kind == Kind::Sequence; }
  bool is_mapping() const { return n().kind == Kind::Mapping; }

  // Scalars: the core-schema type, and the text as written (quotes and escapes removed).
  ScalarType type() const { return n().type; }
  bool plain() const { return n().plain; }
  std::string_view text() const { return n().text; }
  // YAML null: an empty plain value, `~`, `null`, `Null` or `NULL`.
  bool is_null() const { return n().kind == Kind::Scalar && n().type == ScalarType::Null; }
  // Nothing written at all (an empty value after a key, or an empty document).
  bool is_empty() const { return is_null() && n().plain && n().text.empty(); }

  // Sequences: the number of items; mappings: the number of entries.
  std::size_t size() const;
  Value item(std::size_t i) const;  // sequence item; its path gets "[i]"
  Value key(std::size_t i) const;   // mapping entry's key node (path of the mapping)
  // Mapping entry's value; its path gets ".{key}" (the key's text).
  Value value(std::size_t i) const;
  // The value of the first entry whose key is a scalar with exactly this text.
  std::optional<Value> find(std::string_view key) const;

  std::size_t line() const { return n().line; }
  std::size_t column() const { return n().column; }
  std::string path() const;
  // An error at this node, carrying its path and position.
  Error fail(std::string message) const;

 private:
  Value(const Value* parent, std::uint32_t node, std::string_view key, std::size_t index)
      : doc_(parent->doc_), node_(node), parent_(parent), key_(key), index_(index) {}
  const Document::Node& n() const { return doc_->node(node_); }
  void append_path(std::string& out) const;

  const Document* doc_;
  std::uint32_t node_;
  const Value* parent_ = nullptr;
  std::string_view key_;   // reached as a mapping value under this key
  std::size_t index_ = 0;  // reached as a sequence item at this index (when key_ is empty)
};

// --- Reading values ----------------------------------------------------------------------

// How a node is named in "invalid type" texts: `string "x"`, `integer `5``, `boolean `true``,
// `floating point `1.5``, `null`, `sequence`, `map`.
std::string describe(const Value& v);
// "invalid type: {describe(v)}, expected {expected}" at `v`.
Error invalid_type(const Value& v, std::string_view expected);

// Any scalar, plain or quoted, as written (`42`, `true` and `~` are texts too).
tl::expected<std::string, Error> read_text(const Value& v);
// A plain core-schema boolean: true/True/TRUE, false/False/FALSE.
tl::expected<bool, Error> read_bool(const Value& v);
// A plain core-schema integer (decimal, 0o octal, 0x hex) that is not negative and fits.
tl::expected<std::uint64_t, Error> read_u64(const Value& v);
tl::expected<std::uint32_t, Error> read_u32(const Value& v);
// A plain core-schema integer or float (.inf, -.inf and .nan included).
tl::expected<double, Error> read_f64(const Value& v);

// "unknown variant `x`, expected one of `a`, `b`" unless the scalar (plain or quoted) spells
// one of `names` exactly; the result is the name's index.
tl::expected<std::size_t, Error> read_name_index(const Value& v,
                                                 std::span<const std::string_view> names);
template <typename E, std::size_t N>
tl::expected<E, Error> read_name(const Value& v, const std::array<std::string_view, N>& names) {
  return read_name_index(v, names).map([](std::size_t i) { return static_cast<E>(i); });
}

// A sequence, each item read by `read_item(const Value&) -> tl::expected<T, Error>`. An empty
// value counts as the empty list; anything else that is not a sequence is refused.
template <typename F>
auto read_sequence(const Value& v, F&& read_item)
    -> tl::expected<std::vector<typename std::invoke_result_t<F&, const Value&>::value_type>,
                    Error> {
  using T = typename std::invoke_result_t<F&, const Value&>::value_type;
  std::vector<T> out;
  if (v.is_empty()) return out;
  if (!v.is_sequence()) return tl::unexpected(invalid_type(v, "a sequence"));
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    Value item = v.item(i);
    auto r = read_item(item);
    if (!r) return tl::unexpected(std::move(r.error()));
    out.push_back(std::move(*r));
  }
  return out;
}

// The declared keys of one record, in declared order (the order of error key lists).
struct Fields {
  std::string_view record;                 // "struct Rule": what a wrong kind of node expected
  std::span<const std::string_view> keys;  // at most 64
  std::uint64_t required = 0;              // bit i set: keys[i] must be present
};

// A mapping whose keys are among `fields.keys`, each at most once; every entry's value is
// handed to `on_field(std::size_t key_index, const Value& value) -> tl::expected<void, Error>`
// in document order. When the mapping ends, the first required key that did not occur, in
// declared order, is reported missing. An empty value counts as the empty mapping.
template <typename F>
tl::expected<void, Error> read_mapping(const Value& v, const Fields& fields, F&& on_field);

namespace detail {
// Checks the key of entry `i`: its index among `fields.keys`, or the unknown/duplicate error.
tl::expected<std::size_t, Error> field_index(const Value& map, std::size_t i, const Fields& fields,
                                             std::uint64_t seen);
Error missing_field(const Value& map, const Fields& fields, std::uint64_t seen);
}  // namespace detail

template <typename F>
tl::expected<void, Error> read_mapping(const Value& v, const Fields& fields, F&& on_field) {
  if (v.is_empty()) {
    if (fields.required) return tl::unexpected(detail::missing_field(v, fields, 0));
    return {};
  }
  if (!v.is_mapping()) return tl::unexpected(invalid_type(v, fields.record));
  std::uint64_t seen = 0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    auto index = detail::field_index(v, i, fields, seen);
    if (!index) return tl::unexpected(std::move(index.error()));
    seen |= std::uint64_t{1} << *index;
    Value value = v.value(i);
    tl::expected<void, Error> r = on_field(*index, value);
    if (!r) return r;
  }
  if ((fields.required & ~seen) != 0) {
    return tl::unexpected(detail::missing_field(v, fields, seen));
  }
  return {};
}

}  // namespace kestrove_core::yaml
