#include "kestrove_platform/thread_name.hpp"

#include <thread>

#include <gtest/gtest.h>

namespace kestrove_platform {
namespace {

std::string name_in_thread(std::string_view name) {
  std::string seen;
  std::thread t([&] {
    set_thread_name(name);
    seen = thread_name();
  });
  t.join();
  return seen;
}

TEST(ThreadName, KeepsShortNamesAndCutsLongOnesOnCharacterBoundaries) {
  EXPECT_EQ(name_in_thread("kestrove-canary"), "kestrove-canary");
  EXPECT_EQ(name_in_thread("kestrove-recorder"), "kestrove-record");
  // 14 ASCII bytes then a two-byte character: the character would be cut, so it is dropped.
  EXPECT_EQ(name_in_thread("abcdefghijklmn\xc3\xa9"), "abcdefghijklmn");
  EXPECT_EQ(name_in_thread("abcdefghijklm\xc3\xa9x"), "abcdefghijklm\xc3\xa9");
}

}  // namespace
}  // namespace kestrove_platform
