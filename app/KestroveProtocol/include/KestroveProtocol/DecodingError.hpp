#pragma once
// Why a typed reading failed: which kind of failure, at which key path, in words. Every typed
// reader of the module fails with this; nothing is ever partly read.

#include <string>
#include <vector>

namespace KestroveProtocol {

struct DecodingError {
  enum class Kind { keyNotFound, valueNotFound, typeMismatch, dataCorrupted };
  Kind kind = Kind::dataCorrupted;
  // Keys and array indexes from the document's root to the failing value.
  std::vector<std::string> codingPath;
  std::string debugDescription;
  // Set for failures that a record's own constructor reports (an out-of-range risk score):
  // they name no key, also when the value sat inside a larger record.
  bool pathless = false;

  static DecodingError keyNotFound(std::string key);
  static DecodingError valueNotFound(std::string expected);
  static DecodingError typeMismatch(std::string expected, std::string found);
  static DecodingError dataCorrupted(std::string text);

  // The error one level further out: `key` goes in front of the path.
  DecodingError within(std::string key) &&;
  // "<debugDescription>" or "<debugDescription> (at a.b.0)".
  std::string description() const;
  bool operator==(const DecodingError&) const = default;
};

}  // namespace KestroveProtocol
