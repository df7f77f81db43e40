#pragma once

#include <string>

namespace kestrove_core::model {

// Failure to convert a record to or from JSON; `message` is the text shown to the user or
// peer (a reader's "missing field `id`", a writer's "path is not valid UTF-8: ...").
struct Error {
  std::string message;
};

}  // namespace kestrove_core::model
