#pragma once

namespace kestrove::cli::entry {

// The program's entry: returns the process exit status.
int main(int argc, char** argv);

}  // namespace kestrove::cli::entry
