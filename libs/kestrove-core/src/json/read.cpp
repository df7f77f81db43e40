#include "kestrove_core/json/read.hpp"

#include <fmt/format.h>

#include <iterator>
#include <unordered_set>
#include <vector>

#include "kestrove_core/json/errors.hpp"
#include "kestrove_core/json/number_text.hpp"
#include "kestrove_core/text/utf8.hpp"

namespace kestrove_core::json {
namespace {

// Input iterator that records how far the lexer has read, so SAX events can be given a
// position (nlohmann reports positions only for its own syntax errors).
struct TrackingIterator {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  const char* p = nullptr;
  const char** furthest = nullptr;

  reference operator*() const { return *p; }
  TrackingIterator& operator++() {
    ++p;
    if (p > *furthest) *furthest = p;
    return *this;
  }
  TrackingIterator operator++(int) {
    auto copy = *this;
    ++*this;
    return copy;
  }
  bool operator==(const TrackingIterator& other) const { return p == other.p; }
  bool operator!=(const TrackingIterator& other) const { return p != other.p; }
};

constexpr std::string_view kNumberMark = "\x01kestrove-number:";

tl::expected<Json, JsonError> parse_document(std::string_view text, std::size_t max_depth,
                                             bool keep_numbers);

// Builds the document while refusing repeated keys and excessive depth.
class StrictSax {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictSax(std::size_t max_depth, const char** furthest, bool keep_numbers)
      : max_depth_(max_depth), furthest_(furthest), keep_numbers_(keep_numbers) {}

  bool null() { return put(Json(nullptr)); }
  bool boolean(bool v) { return put(Json(v)); }
  bool number_integer(number_integer_t v) { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t& text) {
    // Integers beyond 64 bits and floats the writer would spell otherwise are held as their
    // text, so a document read and written again keeps them as they were.
    if (keep_numbers_ && Json(v).dump() != text) return put(Json(std::string(kNumberMark) + text));
    return put(Json(v));
  }
  bool string(string_t& v) { return put(Json(std::move(v))); }
  bool binary(binary_t&) { return fail("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& k) {
    auto& seen = keys_.back();
    if (!seen.insert(k).second) return fail(duplicate_field(k));
    pending_key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t position, const std::string&,
                   const nlohmann::detail::exception& ex) {
    if (!error_) {
      // nlohmann's text is "[json.exception.parse_error.101] parse error at line 1, column 2:
      // <what>"; keep only <what>, the position is ours.
      std::string what = ex.what();
      auto colon = what.find(": ");
      if (colon != std::string::npos) what = what.substr(colon + 2);
      error_ = what;
      error_offset_ = position == 0 ? 0 : position - 1;
    }
    return false;
  }

  Json take() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }
  std::size_t error_offset() const { return error_offset_; }

 private:
  bool fail(std::string message) {
    if (!error_) {
      error_ = std::move(message);
      error_offset_ = static_cast<std::size_t>(*furthest_ - base_);
    }
    return false;
  }

  bool put(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return true;
    }
    Json* top = stack_.back();
    if (top->is_object()) {
      (*top)[pending_key_] = std::move(v);
    } else {
      top->push_back(std::move(v));
    }
    return true;
  }

  bool open(Json v) {
    if (stack_.size() >= max_depth_) {
      return fail(fmt::format("recursion limit exceeded (more than {} levels)", max_depth_));
    }
    bool is_object = v.is_object();
    Json* slot;
    if (stack_.empty()) {
      root_ = std::move(v);
      slot = &root_;
    } else if (stack_.back()->is_object()) {
      slot = &((*stack_.back())[pending_key_] = std::move(v));
    } else {
      stack_.back()->push_back(std::move(v));
      slot = &stack_.back()->back();
    }
    stack_.push_back(slot);
    keys_.emplace_back();
    (void)is_object;
    return true;
  }

  bool close() {
    stack_.pop_back();
    keys_.pop_back();
    return true;
  }

 public:
  const char* base_ = nullptr;

 private:
  std::size_t max_depth_;
  const char** furthest_;
  bool keep_numbers_;
  Json root_;
  std::vector<Json*> stack_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string pending_key_;
  std::optional<std::string> error_;
  std::size_t error_offset_ = 0;
};

}  // namespace

std::string JsonError::to_string() const {
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::pair<std::size_t, std::size_t> line_column(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  std::size_t line = 1;
  std::size_t line_start = 0;
  for (std::size_t i = 0; i < offset; ++i) {
    if (text[i] == '\n') {
      ++line;
      line_start = i + 1;
    }
  }
  return {line, text::count_chars(text.substr(line_start, offset - line_start)) + 1};
}

tl::expected<Json, JsonError> parse_strict(std::string_view text, std::size_t max_depth) {
  return parse_document(text, max_depth, false);
}

tl::expected<Json, JsonError> parse_keeping_numbers(std::string_view text) {
  // A string holding the mark could not be told from a kept number, and writing the document
  // again would turn it into one: such a document is refused rather than rewritten wrongly.
  // In JSON text that character is always spelled as an escape.
  auto document = parse_document(text, kMaxDepth, true);
  if (!document) return document;
  for (std::size_t at = text.find("\\u"); at != std::string_view::npos;
       at = text.find("\\u", at + 1)) {
    if (text.substr(at + 2, 4) == "0001") {
      auto [line, column] = line_column(text, at);
      return tl::unexpected(JsonError{
          "the control character U+0001 cannot be kept when the file is written again", line,
          column});
    }
  }
  return document;
}

std::string with_number_text(std::string written) {
  // The writer spells the mark's first character as "\u0001".
  const std::string mark = "\"\\u0001" + std::string(kNumberMark.substr(1));
  for (std::size_t at = written.find(mark); at != std::string::npos; at = written.find(mark, at)) {
    std::size_t end = written.find('"', at + mark.size());
    if (end == std::string::npos) break;
    std::string number = written.substr(at + mark.size(), end - at - mark.size());
    written.replace(at, end + 1 - at, number);
    at += number.size();
  }
  return written;
}

namespace {

// Whether byte `at` of a JSON text lies inside a string, scanning from the start; meaningful
// where everything before `at` is well-formed JSON.
bool inside_string(std::string_view text, std::size_t at) {
  bool inside = false;
  for (std::size_t i = 0; i < at; ++i) {
    if (!inside) {
      inside = text[i] == '"';
    } else if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      inside = false;
    }
  }
  return inside;
}

tl::expected<Json, JsonError> parse_document(std::string_view text, std::size_t max_depth,
                                             bool keep_numbers) {
  const char* furthest = text.data();
  StrictSax sax(max_depth, &furthest, keep_numbers);
  sax.base_ = text.data();
  TrackingIterator first{text.data(), &furthest};
  TrackingIterator last{text.data() + text.size(), &furthest};
  bool ok = Json::sax_parse(first, last, &sax, nlohmann::detail::input_format_t::json, true, false);
  bool failed = !ok || sax.error();
  std::string message = sax.error().value_or("invalid JSON");
  std::size_t offset = sax.error_offset();
  // The lexer takes a NUL byte for the end of the input, as if it read a C string: whatever
  // follows one would go unread, and a second document could hide behind the first. A NUL
  // inside a string is the lexer's own error at that byte; one anywhere else is refused here.
  if (std::size_t nul = text.find('\0'); nul != std::string_view::npos) {
    if (!failed || (offset >= nul && !inside_string(text, nul))) {
      failed = true;
      message = "NUL byte outside a string";
      offset = nul;
    }
  }
  if (failed) {
    auto [line, column] = line_column(text, offset);
    return tl::unexpected(JsonError{std::move(message), line, column});
  }
  return sax.take();
}

}  // namespace

}  // namespace kestrove_core::json
