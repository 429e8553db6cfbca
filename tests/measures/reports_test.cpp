#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include "child_process.h"

namespace tetrastereo {
namespace {

using testing::runInChild;

std::string readFile(const std::string& name) {
  std::ifstream in(name);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> fields(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> all;
  for (std::string field; in >> field;) all.push_back(field);
  return all;
}

// The histogram lines expected when every one of `count` Tetras falls in
// the bin centred at `centre`.
std::string histogram(int centre, int count) {
  std::string lines;
  for (int c = 3; c <= 117; c += 6)
    lines += std::to_string(c) + " " + std::to_string(c == centre ? count : 0) + "\n";
  return lines;
}

TEST(VolumeDistribution, RegularShippedBoard) {
  const auto r = runInChild([] {
    TetraBoard board(3, 2, 2, 5.0);
    board.generateLattice();
    board.writeVolumeDistribution();
    board.writeVolumeDistribution();  // a second group with counts of its own
  });
  EXPECT_EQ(r.status, testing::kBodyReturned);
  EXPECT_EQ(r.output, "24 3 120 0\n24 3 120 0\n");
  EXPECT_EQ(readFile("thisVolumeDistri0505.dat"), histogram(63, 3) + histogram(63, 3));
}

TEST(VolumeDistribution, VolumesFromOneHundredAndTwentyUpAreInNoBin) {
  const auto r = runInChild([] {
    TetraBoard board(1, 1, 1, 8.0);  // one Tetra of volume 256
    board.generateLattice();
    board.writeVolumeDistribution();
  });
  EXPECT_EQ(r.output, "2 1 120 0\n");
  EXPECT_EQ(readFile("thisVolumeDistri0505.dat"), histogram(0, 0));
}

TEST(VolumeDistribution, CountsFollowTheDeformation) {
  const auto r = runInChild([] {
    TetraBoard board(3, 3, 3, 4.0);  // volume 32 each
    board.generateLattice();
    board.setStrainMatrix(1.25, 0, 0, 0, 1, 0, 0, 0, 1);  // volume 40: the bin from 36 to 42
    board.applyStrain();
    board.writeVolumeDistribution();
  });
  EXPECT_EQ(r.output, "54 9 120 0\n");
  EXPECT_EQ(readFile("thisVolumeDistri0505.dat"), histogram(39, 9));
}

TEST(VolumeDistribution, UnwritableFileIsNamedOnStandardError) {
  std::filesystem::create_directory("blocked");
  std::filesystem::create_directory("blocked/thisVolumeDistri0505.dat");
  const auto r = runInChild([] {
    std::filesystem::current_path("blocked");
    TetraBoard board(3, 2, 2, 5.0);
    board.generateLattice();
    board.writeVolumeDistribution();
  });
  EXPECT_EQ(r.output, "24 3 120 0\n");
  EXPECT_NE(r.errorOutput.find("thisVolumeDistri0505.dat"), std::string::npos) << r.errorOutput;
  EXPECT_EQ(r.status, testing::kBodyReturned);
}

TEST(VertexDump, ShippedBoard) {
  TetraBoard board(3, 2, 2, 5.0);
  board.generateLattice();
  board.dumpVertices("dump.txt");
  const std::string text = readFile("dump.txt");
  EXPECT_EQ(board.dumpExtent, 10.0f);
  EXPECT_EQ(text.substr(0, 30), "10 3 2 2 432 5 2.5 3.75 0 1.25");
  EXPECT_EQ(text.substr(text.size() - 15), " 15 12.5 11.25 ");  // point 431, then a blank
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(fields(text).size(), 1302u);
}

// The board stores only the cells that hold grain vertices; the dump still
// writes every point of the defined lattice, the others produced from their
// regular positions and what was done to them. These files were written by
// a board that stored every point: three in five of this board's points
// are not stored, and they were fluctuated twice and strained twice.
TEST(VertexDump, EveryPointOfTheDefinedLatticeAsAFullLatticeWritesIt) {
  TetraBoard board(4, 3, 2, 0.7);
  board.randomSource = RandomSource(RandomGenerator::kPhilox, 3);
  board.generateLattice();
  board.fluctuate(0.6);
  board.scaleTetras(2);
  board.setStrainMatrix(1.2, 0.1, 0.0, 0.0, 0.9, 0.3, 0.0, 0.0, 1.0 / 1.08);
  board.applyStrain();
  board.dumpVertices("deformed.txt");
  board.fluctuate(-0.2);
  board.setShear(0.3);
  board.applyStrain();
  board.dumpVertices("twice.txt");
  EXPECT_EQ(readFile("deformed.txt"),
            readFile(TETRASTEREO_TEST_DATA "/measures/data/dump-deformed.expected"));
  EXPECT_EQ(readFile("twice.txt"),
            readFile(TETRASTEREO_TEST_DATA "/measures/data/dump-twice.expected"));
}

TEST(VertexDump, SmallestBoardAndNarrowedCoordinates) {
  TetraBoard board(1, 1, 1, 1.0);
  board.generateLattice();
  board.lattice.x()[0] = 0.1;  // point 0 is stored first
  board.lattice.y()[0] = 1.0 / 3.0;
  board.dumpVertices("first.txt");
  board.dumpVertices("first.txt");  // the second dump replaces the first
  const auto all = fields(readFile("first.txt"));
  ASSERT_EQ(all.size(), 294u);
  EXPECT_EQ(all[0], "1");
  EXPECT_EQ(all[6], "0.1");
  EXPECT_EQ(all[7], "0.333333");
}

TEST(VertexDump, LargestExtentOnAnyAxis) {
  struct Case {
    int nx, ny, nz;
    const char* extent;
  } cases[] = {{1, 5, 2, "6"}, {1, 2, 7, "8"}, {4, 4, 4, "5"}, {6, 1, 1, "7"}};
  for (const Case& c : cases) {
    TetraBoard board(c.nx, c.ny, c.nz, 2.0);
    board.generateLattice();
    board.dumpVertices("extent.txt");
    EXPECT_EQ(fields(readFile("extent.txt"))[0], c.extent);
  }
}

TEST(VertexDump, UnwritableFileIsNamedOnStandardError) {
  const auto r = runInChild([] {
    TetraBoard board(1, 1, 1, 1.0);
    board.generateLattice();
    board.dumpVertices("missing-directory/dump.txt");
    std::printf("%g", board.dumpExtent);
  });
  EXPECT_EQ(r.output, "1");
  EXPECT_NE(r.errorOutput.find("missing-directory/dump.txt"), std::string::npos);
  EXPECT_EQ(r.status, testing::kBodyReturned);
}

}  // namespace
}  // namespace tetrastereo
