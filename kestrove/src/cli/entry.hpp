#pragma once

namespace kestrove::cli::entry {

inline constexpr const char* kVersion = "0.1.0";

// The program's entry: returns the process exit status.
int main(int argc, char** argv);

}  // namespace kestrove::cli::entry
