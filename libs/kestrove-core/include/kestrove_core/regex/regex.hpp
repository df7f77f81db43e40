#pragma once

// The one regular-expression wrapper of the project (PCRE2). Every match runs under a match
// limit and a depth limit, so a hostile subject cannot stall a hook: running out of either is a
// `MatchError`, never an endless loop. Offsets are byte offsets into the subject.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tl/expected.hpp>
#include <vector>

namespace kestrove_core::regex {

struct Options {
  // UTF-8 subject with Unicode `\w \b \s \d` and case folding. Off: the subject is plain bytes
  // and classes are ASCII, for byte strings that may not be UTF-8 (paths, raw file content).
  bool utf = true;
  bool caseless = false;
};

// A pattern that does not compile: PCRE2's message and the byte offset where it stopped.
struct RegexError {
  std::string message;
  std::size_t offset = 0;
  // "{message} at offset {offset}"
  std::string to_string() const;
};

// A match that could not be completed.
struct MatchError {
  enum class Kind {
    Limit,        // the match, depth, heap or JIT stack limit ran out
    InvalidUtf8,  // UTF mode and the subject (or the start offset) is not valid UTF-8
    Other,
  };
  Kind kind = Kind::Other;
  std::string message;
  const std::string& to_string() const { return message; }
};

struct Match {
  std::size_t start = 0;
  std::size_t end = 0;
  std::size_t size() const { return end - start; }
  std::string_view in(std::string_view text) const { return text.substr(start, end - start); }
  bool operator==(const Match&) const = default;
};

// Group 0 is the whole match; an unset group is `std::nullopt`.
struct Captures {
  std::vector<std::optional<Match>> groups;
  const std::optional<Match>& operator[](std::size_t i) const { return groups[i]; }
};

template <typename T>
using Result = tl::expected<T, MatchError>;

// A compiled pattern. Immutable and cheap to copy (copies share the compiled code); one value
// may be used by any number of threads at once, each thread matching with its own scratch data.
class Regex {
 public:
  static tl::expected<Regex, RegexError> compile(std::string_view pattern, Options options = {});

  const std::string& pattern() const { return pattern_; }
  // Number of capturing groups (group 0 not counted).
  std::size_t group_count() const { return group_count_; }
  // Number of the named group, or nullopt when the pattern has no group of that name.
  std::optional<std::size_t> group_index(std::string_view name) const;

  // True when the pattern matches anywhere in `text`.
  Result<bool> is_match(std::string_view text) const;
  // Leftmost match starting at or after byte `start`.
  Result<std::optional<Match>> find(std::string_view text, std::size_t start = 0) const;
  // A match that begins exactly at byte `pos` (and nowhere else).
  Result<std::optional<Match>> find_at(std::string_view text, std::size_t pos) const;
  // True when the pattern matches the whole of `text`.
  Result<bool> full_match(std::string_view text) const;
  // All non-overlapping matches from left to right; after an empty match the scan moves on
  // by one character.
  Result<std::vector<Match>> find_all(std::string_view text) const;
  // The leftmost match at or after `start` with its groups.
  Result<std::optional<Captures>> captures(std::string_view text, std::size_t start = 0) const;
  // Every non-overlapping match with its groups, left to right.
  Result<std::vector<Captures>> captures_all(std::string_view text) const;

  struct Code;

 private:
  Regex() = default;
  std::shared_ptr<const Code> code_;
  std::string pattern_;
  std::size_t group_count_ = 0;
  bool utf_ = true;
};

}  // namespace kestrove_core::regex
