#pragma once
// Small helpers shared by the building blocks' sources.

#include <QString>
#include <string>
#include <string_view>

namespace KestroveViews::blocks {

inline QString qs(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace KestroveViews::blocks
