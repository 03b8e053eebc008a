// The tail of a program's output that a job's reply shows.
#include <gtest/gtest.h>

#include "jobs.hpp"

using namespace orvane::atelier;

TEST(OutputTail, KeepsLast2000CharactersAfterTrimming) {
  std::string body;
  for (int i = 0; i < 5000; ++i) body += static_cast<char>('a' + i % 26);
  std::string tail = output_tail("\n  " + body + "\n\n");
  EXPECT_EQ(tail, body.substr(3000));

  std::string accented;
  for (int i = 0; i < 2500; ++i) accented += "\xC3\xA9";
  EXPECT_EQ(output_tail(accented).size(), 4000u);  // 2000 two-byte characters
  EXPECT_EQ(output_tail(" \n\t "), "");
  EXPECT_EQ(output_tail(" short "), "short");
}
