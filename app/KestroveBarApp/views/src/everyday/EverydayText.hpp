#pragma once
// Small helpers the everyday pages share for turning the protocol module's texts into labels.

#include <QString>
#include <string>
#include <string_view>

namespace KestroveViews::everyday {

inline QString qtext(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A whole number in plain digits, without grouping. Counts are drawn in the desktop's default
// faces, whose figures all have one width, so numbers that change do not shift.
inline QString digits(std::int64_t n) { return QString::number(n); }

}  // namespace KestroveViews::everyday
