/*
 * Compares the embedded relay script with the file at KESTROVE_TALK_AGENT_SCRIPT, read in binary
 * mode so that no line ending is translated.
 */
#include "talk/agent_script.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

namespace {

TEST(AgentScript, IsTheJoinedFileByteForByte) {
  std::ifstream in(KESTROVE_TALK_AGENT_SCRIPT, std::ios::binary);
  ASSERT_TRUE(in) << KESTROVE_TALK_AGENT_SCRIPT;
  std::ostringstream bytes;
  bytes << in.rdbuf();
  const std::string file = bytes.str();
  EXPECT_EQ(kestrove::talk::agent_script.size(), file.size());
  // Unlike EXPECT_EQ, this does not print both scripts on a mismatch.
  EXPECT_TRUE(kestrove::talk::agent_script == file);
  EXPECT_TRUE(kestrove::talk::agent_script.starts_with("#!/usr/bin/env node\n"));
}

}  // namespace
