/*
 * Builds decoding errors by kind, each with a ready sentence, and records where in the document
 * they arose. An error starts with an empty path, enclosing levels can add their keys on the way
 * out, and the description joins those keys with dots.
 */
#include "KestroveProtocol/DecodingError.hpp"

#include <utility>

namespace KestroveProtocol {

DecodingError DecodingError::keyNotFound(std::string key) {
  return {Kind::keyNotFound, {}, "No value associated with key \"" + key + "\""};
}

DecodingError DecodingError::valueNotFound(std::string expected) {
  return {Kind::valueNotFound, {}, "Expected " + expected + " but found null instead."};
}

DecodingError DecodingError::typeMismatch(std::string expected, std::string found) {
  return {Kind::typeMismatch, {}, "Expected " + expected + " but found " + found + " instead."};
}

DecodingError DecodingError::dataCorrupted(std::string text) {
  return {Kind::dataCorrupted, {}, std::move(text)};
}

// Keys arrive innermost first, so each goes to the front: "status" and then "binary" reads as
// "binary.status". A pathless error ignores the key.
DecodingError DecodingError::within(std::string key) && {
  if (pathless) return std::move(*this);
  codingPath.insert(codingPath.begin(), std::move(key));
  return std::move(*this);
}

std::string DecodingError::description() const {
  if (codingPath.empty()) return debugDescription;
  std::string path;
  for (const auto& k : codingPath) {
    if (!path.empty()) path += '.';
    path += k;
  }
  return debugDescription + " (at " + path + ")";
}

}  // namespace KestroveProtocol
