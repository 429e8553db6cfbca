#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "child_process.h"

namespace tetrastereo {
namespace {

std::string runFixedExperiment(int& status) {
  std::filesystem::create_directory("run");
  std::ofstream("run/thisVolumeDistri0505.dat") << "stale\n";
  const auto r = testing::runProgram({TETRASTEREO_EXECUTABLE, "ignored", "--arguments"}, "run");
  status = r.status;
  return r.output;
}

TEST(FixedRun, FrameOfTheSweep) {
  int status = 0;
  const std::string output = runFixedExperiment(status);
  EXPECT_EQ(status, 1);
  const std::string header =
      "para     Sv/Sv0       L/L0       aSv/aSv0      aL/aL0para     aSv/aSv0      aL/aL0\n";
  ASSERT_EQ(output.substr(0, header.size()), header);
  EXPECT_NE(output.find("\nflunctuation = 0.000000\n"), std::string::npos);
  EXPECT_NE(output.find("\nflunctuation = 0.500000\n"), std::string::npos);
  EXPECT_EQ(output.find("flunctuation = 1.000000"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists("run/thisVolumeDistri0505.dat"));
  EXPECT_EQ(std::filesystem::file_size("run/thisVolumeDistri0505.dat"), 0u);
}

}  // namespace
}  // namespace tetrastereo
