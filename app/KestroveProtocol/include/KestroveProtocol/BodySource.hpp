#pragma once
// Where a network request's body comes from: a file, inline text or standard input.

#include <array>
#include <string>
#include <string_view>
#include <variant>

#include "KestroveProtocol/JsonReading.hpp"

namespace KestroveProtocol {

struct BodySource {
  struct File {
    std::string path;
    bool operator==(const File&) const = default;
  };
  struct Inline {
    std::string text;
    bool operator==(const Inline&) const = default;
  };
  struct Stdin {
    bool operator==(const Stdin&) const = default;
  };
  std::variant<File, Inline, Stdin> source;

  static constexpr std::array<std::string_view, 3> tags = {"file", "inline", "stdin"};

  // Tagged by "type"; any other tag fails with "unknown body_source type <tag>".
  static Read<BodySource> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const BodySource&) const = default;
};

}  // namespace KestroveProtocol
