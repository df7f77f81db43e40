#pragma once
// The PATH shim: the program started under one of the shim names ("curl", "rm", ...).

namespace kestrove::hooks::shim {

// Runs the shim with the whole process command line; returns the exit status.
int main(int argc, char** argv);

}  // namespace kestrove::hooks::shim
