#pragma once
// One redirection of a command in an argv tree.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "KestroveProtocol/JsonReading.hpp"
#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class RedirectOp { read, write, append, readWrite, hereDoc, hereString, dup };

template <>
struct RawTextTable<RedirectOp> {
  static constexpr std::string_view typeName = "RedirectOp";
  static constexpr std::array<std::string_view, 7> names = {
      "read", "write", "append", "read_write", "here_doc", "here_string", "dup"};
};

struct Redirect {
  std::optional<std::uint32_t> fd;  // the descriptor written before the operator
  RedirectOp op = RedirectOp::read;
  std::string target;
  std::optional<std::string> body;  // a here-document's or here-string's text

  static Read<Redirect> fromJson(const Json& value);
  Json toJson() const;
  bool operator==(const Redirect&) const = default;
};

}  // namespace KestroveProtocol
