#pragma once
// The hash check of one audit line straight from its text, for lines in the plain form the
// writer produces: the canonical form is written while the line is scanned, with no JSON tree
// in between. Anything the scan does not cover exactly as the full reader would (white space,
// escapes the canonical form spells otherwise, unusual numbers, a key out of place) makes it
// give up, and the caller reads that line in full. So it agrees with the full reader on every
// line it answers for.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrove_audit::line_hash {

struct LineHashes {
  std::string_view prev_hash;  // the line's `prev_hash`, a view into the line
  std::string_view hash;       // the line's `hash`, a view into the line
  std::string computed;        // the hash that the line's values call for
};

// Checks line after line, keeping its working space (and its hash state) between them.
class LineHasher {
 public:
  LineHasher();
  ~LineHasher();
  LineHasher(const LineHasher&) = delete;
  LineHasher& operator=(const LineHasher&) = delete;

  // `line` must be valid UTF-8. The views in the answer point into `line`.
  std::optional<LineHashes> hashes(std::string_view line);

  // Working space of the canonical writer: one buffer and member list per depth of objects.
  struct Member {
    std::string_view key;   // without quotation marks; never holds an escape
    std::size_t begin = 0;  // the member's canonical text in the object's buffer
    std::size_t end = 0;
  };

 private:
  struct Digest;
  std::unique_ptr<Digest> digest_;
  std::string action_;
  std::string canonical_;
  // Deques, so that growing them keeps the outer objects' buffers in place.
  std::deque<std::string> buffers_;
  std::deque<std::vector<Member>> members_;
};

}  // namespace kestrove_audit::line_hash
