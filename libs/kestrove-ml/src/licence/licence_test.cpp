/*
 * Exercises the allow list and the recognition of licences in text. The recognition cases form a
 * table run by one loop, and the case name is printed on failure to show which row broke.
 */
#include "kestrove_ml/licence.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kestrove_ml::licence {
namespace {

TEST(Licence, AllowList) {
  for (const char* id : {"MIT", "Apache-2.0", "BSD-2-Clause", "BSD-3-Clause", "ISC", "Zlib",
                         "Unicode-3.0", "Unlicense", "CC0-1.0", "MPL-2.0", "  MIT\n", "\tISC "}) {
    EXPECT_TRUE(is_allowed(id)) << id;
  }
  // Inner spaces and case count, and "MIT OR Apache-2.0" is compared as one string, not split at
  // the operator.
  for (const char* id : {"mit", "apache-2.0", "Apache 2.0", "GPL-3.0", "", "MIT OR Apache-2.0",
                         "Proprietary", "M IT"}) {
    EXPECT_FALSE(is_allowed(id)) << id;
  }
}

TEST(Licence, RecognisedFromText) {
  struct Case {
    const char* name;
    std::string text;
    // Empty when the text must yield no identifier.
    std::optional<std::string> want;
  };
  // The comment row depends on both steps: the identifier step skips a line starting with "#", but
  // the keyword step searches the full text and finds "mit license" there. The tag line fails
  // both: its colon and space rule out an identifier, and its lowercased text holds none of the
  // keywords. In "See below.\nMIT\n" the first content line contains a space, and the second is
  // not tried.
  const Case cases[] = {
      {"identifier alone", "Apache-2.0\n", "Apache-2.0"},
      {"identifier after blanks, comments and list lines", "\n  # licence\n- note\r\n  MIT  \r\n",
       "MIT"},
      {"any identifier-shaped word", "GPL-3.0", "GPL-3.0"},
      {"a word that is no licence", "Proprietary", "Proprietary"},
      {"later lines are never identifiers", "See below.\nMIT\n", std::nullopt},
      {"full Apache text",
       "                                 Apache License\n                           Version 2.0, "
       "January 2004\n    http://www.apache.org/licenses/\n",
       "Apache-2.0"},
      {"comment searched by the keyword test", "# Released under the MIT License\n", "MIT"},
      {"tag line with a colon", "SPDX-License-Identifier: MIT\n", std::nullopt},
      {"earlier keyword wins", "MIT License text, also Apache License, Version 2.0", "Apache-2.0"},
      {"BSD 3-clause", "The BSD 3-Clause License\n", "BSD-3-Clause"},
      {"BSD 2-clause spelled with a hyphen", "see bsd-2-clause terms", "BSD-2-Clause"},
      {"ISC", "ISC License\n\nCopyright", "ISC"},
      {"CC0", "Creative Commons Zero v1.0 Universal", "CC0-1.0"},
      {"Apache without its version", "Apache License, whatever", std::nullopt},
      {"empty", "", std::nullopt},
      {"white space only", " \n\t\r\n", std::nullopt},
      {"non-ASCII first line", "Licence \xc3\xa9", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_licence_text(c.text), c.want) << c.name;
}

}  // namespace
}  // namespace kestrove_ml::licence
