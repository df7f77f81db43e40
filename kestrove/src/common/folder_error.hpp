#pragma once
// One of the program's own folders that could not be used, as an error chain: a failed system
// call keeps its error (and so reads as any file error does); a refused folder (a link, not
// ours, open to others) reads as the message naming it.

#include <system_error>

#include "common/error_chain.hpp"
#include "kestrove_platform/own_folder.hpp"

namespace kestrove {

inline ErrorChain folder_error(const kestrove_platform::FolderError& error) {
  if (error.code != 0)
    return ErrorChain::system(std::error_code(error.code, std::system_category()));
  return ErrorChain::text(error.message);
}

}  // namespace kestrove
