#include "kestrove_platform/read_watch.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

namespace kestrove_platform {
namespace {

class ReadWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kestrove-readwatch-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    base = pattern;
    file = base + "/page.html";
    std::ofstream(file) << "page";
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(base, ec);
  }
  std::string base, file;
};

TEST_F(ReadWatch, SeesAReaderThatComesWhileItWaits) {
  auto waited =
      std::async(std::launch::async, [&] { return wait_for_read(file, std::chrono::seconds(60)); });
  // The watch starts inside the call: keep reading until the waiter has seen one.
  while (waited.wait_for(std::chrono::milliseconds(0)) != std::future_status::ready) {
    std::ifstream in(file);
    std::string text;
    in >> text;
    ASSERT_EQ(text, "page");
    waited.wait_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waited.get());
}

TEST_F(ReadWatch, WritersAndAbsentFilesAreNoRead) {
  auto waited = std::async(std::launch::async,
                           [&] { return wait_for_read(file, std::chrono::milliseconds(300)); });
  std::ofstream(file, std::ios::app) << "more";
  EXPECT_FALSE(waited.get());  // a writer's close is not a read: it waits out its limit
  EXPECT_FALSE(wait_for_read(base + "/missing", std::chrono::seconds(60)));
  // Removed while waited for: ends at once rather than at the limit.
  auto removed =
      std::async(std::launch::async, [&] { return wait_for_read(file, std::chrono::seconds(60)); });
  std::filesystem::remove(file);  // before or after the watch begins, the wait ends now
  EXPECT_FALSE(removed.get());
}

}  // namespace
}  // namespace kestrove_platform
