#include "cli/entry.hpp"

int main(int argc, char** argv) { return kestrove::cli::entry::main(argc, argv); }
