#include "hooks/shim_entry.hpp"

#include <cstdio>

#include "cli/dispatch.hpp"

namespace kestrove::hooks::shim {

int main(int, char**) { return kestrove::cli::not_available("shim"); }

}  // namespace kestrove::hooks::shim
