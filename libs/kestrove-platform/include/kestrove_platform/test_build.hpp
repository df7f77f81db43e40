#pragma once
// Whether this program is a test build. Test builds answer to options and variables that let
// a test stand in for the person (scripted answers, the app's automation files, extra app
// programs the daemon trusts); the program and app a person builds and installs never do.
//
// The answer is the only content of its own object file: the library's says no, and a test
// program links an object of its own ahead of the library that says yes, so the release
// program carries no switch an agent could turn.

namespace kestrove_platform {

bool test_build();

}  // namespace kestrove_platform
