#pragma once
// The options of `doctor`.
// cli/ fills them from the command line and hands them to this room's handler; fields are
// in the order the handler takes them.

namespace kestrove {

struct DoctorArgs {
  bool json = false;
  bool operator==(const DoctorArgs&) const = default;
};

}  // namespace kestrove
