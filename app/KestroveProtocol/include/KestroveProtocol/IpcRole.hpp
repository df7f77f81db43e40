#pragma once
// The role a connection declares in its hello: a program asking for approval, or an interface
// that answers.

#include <array>
#include <string_view>

#include "KestroveProtocol/RawText.hpp"

namespace KestroveProtocol {

enum class IpcRole { client, ui };

template <>
struct RawTextTable<IpcRole> {
  static constexpr std::string_view typeName = "IpcRole";
  static constexpr std::array<std::string_view, 2> names = {"client", "ui"};
};

}  // namespace KestroveProtocol
