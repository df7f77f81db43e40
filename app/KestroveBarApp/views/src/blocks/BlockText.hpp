#pragma once
// Small helpers shared by the building blocks' sources.

#include <QString>
#include <string>
#include <string_view>

#include "KestroveKit/Palette.hpp"

namespace KestroveViews::blocks {

using KestroveKit::qs;

}  // namespace KestroveViews::blocks
