#include "kestrove_core/engine/unknown_target.hpp"

#include <gtest/gtest.h>

namespace kestrove_core::engine::unknown_target {
namespace {

using paths::extract::Access;
using paths::extract::ExtractedPath;

TEST(UnknownTarget, ChangesOfUnknownPathsOnly) {
  const paths::PathContext ctx("/home/u", "/home/u/proj");
  struct Case {
    const char* name;
    ExtractedPath path;
    bool want;
  };
  const auto path = [](std::string text, Access access, bool unknown, bool below = false) {
    ExtractedPath p{std::move(text), "x", access};
    p.unknown_value = unknown;
    p.below = below;
    return p;
  };
  ExtractedPath guessed = path("$x", Access::Write, true);
  guessed.guessed = true;
  ExtractedPath lost = path("a.txt", Access::Delete, false);
  lost.unknown_folder = true;
  const Case cases[] = {
      {"a delete", path("$x", Access::Delete, true), true},
      {"a delete inside a workspace folder", path("build/$x", Access::Delete, true), true},
      {"a delete in a folder nobody knows", lost, true},
      {"a write of a whole value", path("$x", Access::Write, true), true},
      {"a write below the home folder", path("~/$x", Access::Write, true), true},
      {"a write in the root", path("/$x", Access::Write, true), true},
      {"a write outside the workspace", path("/tmp/$x.log", Access::Write, true), true},
      {"a write with all below it", path("build/$x", Access::Write, true, true), true},
      {"a write in a workspace folder", path("build/$x.o", Access::Write, true), false},
      {"a write beside the workspace's files", path("out_$n.txt", Access::Write, true), false},
      {"a read", path("$x", Access::Read, true), false},
      {"a copy's source", path("$x", Access::Copy, true, true), false},
      {"a guessed use", guessed, false},
      {"a known delete", path("/tmp/x", Access::Delete, false), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(find(std::span(&c.path, 1), ctx) != nullptr, c.want) << c.name;
  }
}

}  // namespace
}  // namespace kestrove_core::engine::unknown_target
