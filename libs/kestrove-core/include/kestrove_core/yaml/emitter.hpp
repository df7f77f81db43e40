#pragma once
// Block-style YAML writing on libyaml's emitter: two-space indentation, sequence items under
// a key at the key's indentation, empty collections as `{}` and `[]`, lines never folded,
// non-ASCII written as is, no document markers. Texts are quoted only where the strict
// reader would otherwise read them as something else.

#include <memory>
#include <string>
#include <string_view>
#include <tl/expected.hpp>

#include "kestrove_core/yaml/reader.hpp"

namespace kestrove_core::yaml {

class Emitter {
 public:
  Emitter();
  ~Emitter();
  Emitter(const Emitter&) = delete;
  Emitter& operator=(const Emitter&) = delete;

  void begin_mapping();
  void end_mapping();
  void begin_sequence();
  void end_sequence();
  // A text that reads back as exactly this text: a literal block when it holds a line
  // break, single quotes when plain it would read as null, a boolean or a number, else plain
  // where YAML allows it, else single, else double quotes.
  void text(std::string_view s);
  // A plain scalar written as given, for numbers, booleans and enumeration words.
  void plain(std::string_view s);

  // The document text, ending with a line break; or the emitter's first error.
  tl::expected<std::string, Error> finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The shortest text that reads back as `value`, with ".0" for a whole number (0.7, 1.0).
std::string float_text(double value);

}  // namespace kestrove_core::yaml
