/*
 * Holds the process-wide set of test seams and consults its write seam when set.
 */
#include "undo/faults.hpp"

namespace kestrove::undo::faults {

Faults& current() {
  static Faults faults;
  return faults;
}

std::optional<int> write_fails(const std::string& name) {
  const Faults& f = current();
  if (!f.write) return std::nullopt;
  return f.write(name);
}

}  // namespace kestrove::undo::faults
