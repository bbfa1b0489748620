// Console lines: a sink set by the program receives each line without its line end, whole however
// long; with no sink the line goes to standard output.
#include "engine/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<std::string> received;
void Collect(const char* line) { received.push_back(line); }

TEST(Console, SinkReceivesLinesAndDefaultIsStandardOutput) {
  received.clear();
  ConsoleSetSink(Collect);
  ConsolePrintf("Out of memory for %u items.\n", 7u);
  const std::string longName(3000, 'n');
  ConsolePrintf("node \"%s\"\n", longName.c_str());
  ConsoleSetSink(nullptr);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0], "Out of memory for 7 items.");
  EXPECT_EQ(received[1], "node \"" + longName + "\"");

  testing::internal::CaptureStdout();
  ConsolePrintf("Timeline track %u\n", 40u);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Timeline track 40\n");
  EXPECT_EQ(received.size(), 2u);
}

}  // namespace
