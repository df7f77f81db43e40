/*
 * Builds the message for a path error; a kind other than UnknownUser or LinkLoop is worded as an
 * invalid glob.
 */
#include "kestrove_core/paths/error.hpp"

namespace kestrove_core::paths {

std::string PathError::to_string() const {
  if (kind == Kind::UnknownUser) return "cannot expand home directory for user `" + subject + "`";
  if (kind == Kind::LinkLoop) return "too many levels of symbolic links in `" + subject + "`";
  return "invalid path glob `" + subject + "`: " + detail;
}

}  // namespace kestrove_core::paths
