#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include <tetrastereo/board/tetra_board.h>
#include "board_points.h"
#include "child_process.h"

namespace tetrastereo {
namespace {

using testing::runInChild;

Point3 mapped(TetraBoard& board, Point3 p) {
  board.tetraCenter = p;
  board.deformCenter();
  return board.tetraCenter;
}

void expectPoint(const Point3& p, double x, double y, double z) {
  EXPECT_EQ(p.x, x);
  EXPECT_EQ(p.y, y);
  EXPECT_EQ(p.z, z);
}

TEST(StrainModes, UndeformedArgumentsGiveTheIdentity) {
  const StrainMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  TetraBoard board(3, 2, 2, 5.0);
  const std::function<void()> setters[] = {
      [&] { board.setPlaneStrain(1.0); }, [&] { board.setUniaxialX(1.0); },
      [&] { board.setUniaxialZ(1.0); }, [&] { board.setShear(0.0); }};
  board.generateLattice();
  const std::vector<double> before = testing::coordinates(board);
  for (const auto& set : setters) {
    board.setShear(0.7);
    set();
    EXPECT_EQ(board.strainMatrix, identity);
    board.applyStrain();
    EXPECT_EQ(testing::coordinates(board), before);
  }
}

TEST(StrainModes, MatricesOfTheModes) {
  TetraBoard board(1, 1, 1, 1.0);
  board.setUniaxialX(4.0);
  EXPECT_EQ(board.strainMatrix, (StrainMatrix{4, 0, 0, 0, 0.5, 0, 0, 0, 0.5}));
  board.setUniaxialZ(4.0);
  EXPECT_EQ(board.strainMatrix, (StrainMatrix{0.5, 0, 0, 0, 0.5, 0, 0, 0, 4}));
  board.setPlaneStrain(2.0);
  expectPoint(mapped(board, {1, 1, 1}), 2, 1, 0.5);
  board.setShear(0.5);
  expectPoint(mapped(board, {1, 2, 4}), 3, 2, 4);
  board.setStrainMatrix(2.0, 0, 16.0 / 2.0, 0, 1, 0, 0, 0, 2.0);
  EXPECT_EQ(board.strainMatrix, (StrainMatrix{2, 0, 8, 0, 1, 0, 0, 0, 2}));
}

TEST(StrainModes, ImagesUseTheOldCoordinatesOnly) {
  TetraBoard board(1, 1, 1, 1.0);
  board.setStrainMatrix(0, 1, 0, 1, 0, 0, 0, 0, 1);
  expectPoint(mapped(board, {1, 2, 3}), 2, 1, 3);

  board.generateLattice();
  board.applyStrain();
  // p0 of cell (0, 0, 0) is (0.5, 0.75, 0): its x and y swap.
  expectPoint(board.point(0), 0.75, 0.5, 0.0);
}

TEST(StrainModes, ZeroArgumentsAreRefused) {
  struct Case {
    const char* name;
    std::function<void(TetraBoard&)> set;
    const char* message;
  } cases[] = {
      {"plane strain 0", [](TetraBoard& b) { b.setPlaneStrain(0.0); }, "s11=0 is not allowed\n"},
      {"plane strain -0", [](TetraBoard& b) { b.setPlaneStrain(-0.0); }, "s11=0 is not allowed\n"},
      {"stretch x 1e-50", [](TetraBoard& b) { b.setUniaxialX(1e-50); }, "s11=0 is not allowed\n"},
      {"stretch x -0", [](TetraBoard& b) { b.setUniaxialX(-0.0); }, "s11=0 is not allowed\n"},
      {"stretch z 0", [](TetraBoard& b) { b.setUniaxialZ(0.0); }, "s33=0 is not allowed\n"},
      {"stretch z 2^-150", [](TetraBoard& b) { b.setUniaxialZ(std::ldexp(1.0, -150)); },
       "s33=0 is not allowed\n"},
  };
  for (const auto& c : cases) {
    TetraBoard board(1, 1, 1, 1.0);
    const auto r = runInChild([&] { c.set(board); });
    EXPECT_EQ(r.output, c.message) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

TEST(StrainModes, SmallButSingleArgumentsAndNaNPass) {
  TetraBoard board(1, 1, 1, 1.0);
  const auto r = runInChild([&] {
    board.setUniaxialZ(1e-40);  // a subnormal float, not zero
    board.setPlaneStrain(std::numeric_limits<double>::quiet_NaN());
    board.setShear(0.0);
  });
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned);
}

}  // namespace
}  // namespace tetrastereo
