#pragma once
// The policy layer a checked file is read as, named on the command line.

#include <array>
#include <string_view>

namespace kestrove::rules {

// In declaration order, which is also the order help and errors list them in.
enum class LayerArg { Embedded, Remote, User, Project };
inline constexpr std::array<std::string_view, 4> kLayerArgNames = {"embedded", "remote", "user",
                                                                   "project"};

}  // namespace kestrove::rules
