#include <tetrastereo/geometry/grain_measures.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include "child_process.h"
#include "kernel_path_test.h"
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/geometry/grain_shape.h>
#include <tetrastereo/geometry/line_tables.h>
#include <tetrastereo/geometry/primitives.h>
#include <tetrastereo/geometry/tetra_measures.h>

namespace tetrastereo {
namespace {

using testing::kBodyReturned;
using testing::runInChild;

constexpr const char* kNegativeVolume = "found negative volume\n";
constexpr double kTolerance = 1e-9;

// Batch sizes around the lane counts and the chunk the totals use.
constexpr std::size_t kBatchSizes[] = {1, 3, 5, 7, 8, 9, 17, 64, 65};

// Equal exactly when the bits are, so -0 and +0 differ; every NaN is alike.
std::string exact(double x) {
  if (std::isnan(x)) return "nan";
  char text[40];
  std::snprintf(text, sizeof text, "%a", x);
  return text;
}

// Grains with their deformed centres, as the totals measure them.
struct Grains {
  std::vector<TetraVertices> vertices;
  std::vector<Point3> centers;
};

Grains grainsOf(const TetraBoard& board) {
  Grains grains;
  forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
    grains.vertices.emplace_back();
    board.gatherTetra(i, j, k, grains.vertices.back());
    grains.centers.push_back(strained(board.strainMatrix, *board.regularCenter(i, j, k)));
  });
  return grains;
}

// A 7 x 7 x 7 board of 91 grains, deformed by `deform`.
Grains boardGrains(const std::function<void(TetraBoard&)>& deform) {
  TetraBoard board(7, 7, 7, 5.0, BoardSetup{nullptr});
  board.generateLattice();
  deform(board);
  return grainsOf(board);
}

// measureGrains over consecutive batches of `batch` grains.
std::vector<GrainMeasures> measuredInBatches(const Grains& grains, double tolerance,
                                             std::size_t batch, std::vector<double>* volumes) {
  const std::span<const TetraVertices> all(grains.vertices);
  std::vector<GrainMeasures> out(all.size());
  if (volumes != nullptr) volumes->assign(all.size(), 0.0);
  for (std::size_t first = 0; first < all.size(); first += batch) {
    const std::size_t n = std::min(batch, all.size() - first);
    if (volumes == nullptr)
      measureGrains(all.subspan(first, n), {}, tolerance, std::span(out).subspan(first, n), {});
    else
      measureGrains(all.subspan(first, n), std::span(grains.centers).subspan(first, n), tolerance,
                    std::span(out).subspan(first, n), std::span(*volumes).subspan(first, n));
  }
  return out;
}

void expectSameMeasures(const GrainMeasures& plain, const GrainMeasures& fast, std::size_t g,
                        const std::string& how) {
  EXPECT_EQ(exact(fast.surfaceArea), exact(plain.surfaceArea)) << "grain " << g << ", " << how;
  EXPECT_EQ(exact(fast.creaseLength), exact(plain.creaseLength)) << "grain " << g << ", " << how;
  EXPECT_EQ(exact(fast.diagonalLength), exact(plain.diagonalLength))
      << "grain " << g << ", " << how;
}

// Area and line measures, which never end the process, one grain at a time
// and in every batch size.
void expectSameLineMeasures(const Grains& grains, double tolerance) {
  std::vector<GrainMeasures> plain;
  for (const TetraVertices& v : grains.vertices)
    plain.push_back({surfaceArea(v), creaseLength(v, tolerance), diagonalLength(v, tolerance)});
  for (std::size_t g = 0; g < plain.size(); ++g)
    expectSameMeasures(plain[g], measureGrain(grains.vertices[g], tolerance), g, "alone");
  for (const std::size_t batch : kBatchSizes) {
    const auto out = measuredInBatches(grains, tolerance, batch, nullptr);
    for (std::size_t g = 0; g < plain.size(); ++g)
      expectSameMeasures(plain[g], out[g], g, "batches of " + std::to_string(batch));
  }
}

// The plain volume of each grain as exact text, or nothing where it ends the
// process; children are used only when some grain does end it.
std::vector<std::optional<std::string>> plainVolumes(const Grains& grains) {
  const std::size_t count = grains.vertices.size();
  const auto all = runInChild([&] {
    for (std::size_t g = 0; g < count; ++g) volume(grains.vertices[g], grains.centers[g]);
  });
  std::vector<std::optional<std::string>> volumes(count);
  for (std::size_t g = 0; g < count; ++g) {
    if (all.status == kBodyReturned) {
      volumes[g] = exact(volume(grains.vertices[g], grains.centers[g]));
      continue;
    }
    const auto one = runInChild(
        [&] { std::fputs(exact(volume(grains.vertices[g], grains.centers[g])).c_str(), stdout); });
    if (one.status == kBodyReturned) {
      volumes[g] = one.output;
    } else {
      EXPECT_EQ(one.output, kNegativeVolume);
      EXPECT_EQ(one.status, 1);
    }
  }
  return volumes;
}

void expectEndsWithNegativeVolume(const std::function<void()>& body, const std::string& how) {
  const auto r = runInChild(body);
  EXPECT_EQ(r.output, kNegativeVolume) << how;
  EXPECT_EQ(r.status, 1) << how;
}

std::vector<std::string> exactly(const BulkTerms& m) {
  std::vector<std::string> all{exact(m.surfaceArea), exact(m.edgeLength)};
  for (const auto* axes : {&m.pl, &m.la, &m.along, &m.edgeProjection})
    for (const double value : *axes) all.push_back(exact(value));
  for (const double entry : m.fabric) all.push_back(exact(entry));
  return all;
}

// A frame turned away from every coordinate axis: (1, 2, 2)/3 and its two
// orthonormal companions.
const AxisFrame kTurnedFrame{{{1.0 / 3, 2.0 / 3, 2.0 / 3},
                              {2.0 / 3, 1.0 / 3, -2.0 / 3},
                              {2.0 / 3, -2.0 / 3, 1.0 / 3}}};

// The whole records of the aggregate's measures, in every batch size, with
// the densities along the coordinate axes and a turned frame, and without
// them: the plain measures of each grain, its shape and its bulk terms
// (only the edges' without the densities).
void expectSameRecords(const Grains& grains, double tolerance) {
  const std::size_t count = grains.vertices.size();
  for (const AxisFrame* densities : {&kCoordinateAxes, &kTurnedFrame,
                                     static_cast<const AxisFrame*>(nullptr)})
    for (const std::size_t batch : kBatchSizes) {
      std::vector<GrainRecord> records(count);
      for (std::size_t first = 0; first < count; first += batch) {
        const std::size_t n = std::min(batch, count - first);
        measureGrainRecords(std::span(grains.vertices).subspan(first, n),
                            std::span(grains.centers).subspan(first, n), tolerance, densities,
                            std::span(records).subspan(first, n));
      }
      for (std::size_t g = 0; g < count; ++g) {
        const TetraVertices& v = grains.vertices[g];
        const std::string how =
            "grain " + std::to_string(g) + ", batches of " + std::to_string(batch) +
            (densities == nullptr               ? ", no densities"
             : densities == &kCoordinateAxes ? ", coordinate axes"
                                             : ", turned frame");
        expectSameMeasures(
            {surfaceArea(v), creaseLength(v, tolerance), diagonalLength(v, tolerance)},
            records[g].surface, g, how);
        const GrainShape shape = grainShape(v, grains.centers[g]);
        EXPECT_EQ(exact(records[g].shape.volume), exact(shape.volume)) << how;
        EXPECT_EQ(records[g].shape.starShaped, shape.starShaped) << how;
        BulkTerms expected = bulkTerms(v, densities == nullptr ? kCoordinateAxes : *densities);
        if (densities == nullptr) {
          expected.pl = expected.la = expected.along = {};
          expected.fabric = {};
        }
        EXPECT_EQ(exactly(records[g].bulk), exactly(expected)) << how;
      }
    }
}

// Everything the totals take from the grains, compared with the plain
// functions: values bit for bit, and the end of the process wherever the
// plain volume ends it.
void expectSameAsPlain(const Grains& grains, double tolerance = kTolerance) {
  expectSameLineMeasures(grains, tolerance);
  const auto plain = plainVolumes(grains);
  expectSameRecords(grains, tolerance);
  const std::size_t count = plain.size();
  for (std::size_t g = 0; g < count; ++g) {
    if (plain[g])
      EXPECT_EQ(exact(grainVolume(grains.vertices[g], grains.centers[g])), *plain[g]) << g;
    else
      expectEndsWithNegativeVolume([&] { grainVolume(grains.vertices[g], grains.centers[g]); },
                                   "grain " + std::to_string(g));
  }
  for (const std::size_t batch : kBatchSizes) {
    for (std::size_t first = 0; first < count; first += batch) {
      const std::size_t n = std::min(batch, count - first);
      const auto measure = [&](std::span<GrainMeasures> out, std::span<double> volumes) {
        measureGrains(std::span(grains.vertices).subspan(first, n),
                      std::span(grains.centers).subspan(first, n), tolerance, out, volumes);
      };
      std::vector<GrainMeasures> out(n);
      std::vector<double> volumes(n);
      bool ends = false;
      for (std::size_t g = first; g < first + n; ++g) ends = ends || !plain[g];
      const std::string how =
          "grains " + std::to_string(first) + " to " + std::to_string(first + n - 1);
      if (ends) {
        expectEndsWithNegativeVolume([&] { measure(out, volumes); }, how);
        continue;
      }
      measure(out, volumes);
      for (std::size_t g = first; g < first + n; ++g) {
        EXPECT_EQ(exact(volumes[g - first]), *plain[g]) << "grain " << g << ", " << how;
        expectSameMeasures(
            {surfaceArea(grains.vertices[g]), creaseLength(grains.vertices[g], tolerance),
             diagonalLength(grains.vertices[g], tolerance)},
            out[g - first], g, how);
      }
    }
  }
}

// Every test on every kernel path the processor runs.
class GrainKernel : public testing::KernelPathTest {};

TEST_P(GrainKernel, RegularBoard) {
  expectSameAsPlain(boardGrains([](TetraBoard&) {}));
}

TEST_P(GrainKernel, FluctuatedAndScaledBoards) {
  for (const double intensity : {0.1, 0.5, 1.0})
    for (const int type : {1, 2, 3, 4}) {
      SCOPED_TRACE(::testing::Message() << "fluctuation " << intensity << ", scaling " << type);
      const Grains grains = boardGrains([&](TetraBoard& board) {
        board.fluctuate(intensity);
        board.scaleTetras(type);
      });
      double folded = 0.0;
      for (const TetraVertices& v : grains.vertices) folded += diagonalLength(v, kTolerance);
      EXPECT_GT(folded, 0.0);  // the faces are warped
      expectSameAsPlain(grains);
    }
}

TEST_P(GrainKernel, StrainedBoards) {
  const std::vector<std::pair<std::string, std::function<void(TetraBoard&)>>> strains = {
      {"plane 3", [](TetraBoard& b) { b.setPlaneStrain(3.0); }},
      {"plane 0.001", [](TetraBoard& b) { b.setPlaneStrain(0.001); }},
      {"uniaxial x 40", [](TetraBoard& b) { b.setUniaxialX(40.0); }},
      {"uniaxial x 1e-4", [](TetraBoard& b) { b.setUniaxialX(1e-4); }},
      {"uniaxial z 1e4", [](TetraBoard& b) { b.setUniaxialZ(1e4); }},
      {"uniaxial z 0.3", [](TetraBoard& b) { b.setUniaxialZ(0.3); }},
      {"shear 0.7", [](TetraBoard& b) { b.setShear(0.7); }},
      {"shear -25", [](TetraBoard& b) { b.setShear(-25.0); }},
      {"general",
       [](TetraBoard& b) { b.setStrainMatrix(1.2, 0.3, -0.4, 0.1, 0.9, 0.2, -0.3, 0.5, 1.5); }},
      {"mirror",
       [](TetraBoard& b) { b.setStrainMatrix(-1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0); }},
      {"onto a plane",
       [](TetraBoard& b) { b.setStrainMatrix(1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.3, 0.7, 0.0); }},
      {"onto a line",
       [](TetraBoard& b) { b.setStrainMatrix(1.0, 0.0, 0.0, 2.0, 0.0, 0.0, 3.0, 0.0, 0.0); }},
  };
  for (const auto& [name, strain] : strains) {
    SCOPED_TRACE(name);
    expectSameAsPlain(boardGrains([&](TetraBoard& board) {
      board.fluctuate(0.5);
      board.scaleTetras(4);
      strain(board);
      board.applyStrain();
    }));
  }
}

// Every third grain shrunk onto its centre, which drags the vertices it
// shares with its neighbours.
TEST_P(GrainKernel, CollapsedGrains) {
  const Grains grains = boardGrains([](TetraBoard& board) {
    board.fluctuate(0.5);
    int n = 0;
    forEachTetra(board.nx, board.ny, board.nz, [&](int i, int j, int k) {
      if (n++ % 3 != 0) return;
      board.fetchTetra(i, j, k);
      board.scaleTetra(i, j, k, 0.0);
    });
  });
  expectSameAsPlain(grains);

  // A grain that is one point has no normal anywhere: no volume from any apex.
  TetraVertices point;
  point.fill({1.5, -2.0, 0.25});
  const Grains points{{point, point, point},
                      {{1.5, -2.0, 0.25}, {100.0, 7.0, -3.0}, {0.0, 0.0, 0.0}}};
  expectSameAsPlain(points);
  EXPECT_EQ(exact(grainVolume(point, {100.0, 7.0, -3.0})), exact(0.0));
}

// The test of the square +z of a regular Tetra, laid in z = 0, is twice the
// height of vertex 3, so that the height can put it exactly on the bound.
TEST_P(GrainKernel, CoplanarityTestOnTheTolerance) {
  TetraBoard board(3, 3, 3, 4.0, BoardSetup{nullptr});
  board.generateLattice();
  Grains grains{{TetraVertices{}}, {*board.regularCenter(0, 0, 0)}};
  TetraVertices& v = grains.vertices[0];
  board.gatherTetra(0, 0, 0, v);
  const double plane = v[0].z;
  for (Point3& p : v) p.z -= plane;
  grains.centers[0].z -= plane;

  const double onBound = kTolerance / 2;
  std::vector<std::string> diagonals;
  for (const double height :
       {onBound, -onBound, std::nextafter(onBound, 1.0), std::nextafter(-onBound, -1.0)}) {
    SCOPED_TRACE(height);
    v[3].z = height;
    EXPECT_EQ(coplanarity(v, 0, 1, 2, 3), 2 * height);
    diagonals.push_back(exact(diagonalLength(v, kTolerance)));
    expectSameAsPlain(grains);
  }
  EXPECT_NE(diagonals[0], diagonals[2]);  // one step across the bound folds the square
  EXPECT_NE(diagonals[1], diagonals[3]);
}

// A warped grain measured with the tolerance set to each test's own value,
// and one step either side of it.
TEST_P(GrainKernel, ToleranceOnEachTestValue) {
  const Grains board = boardGrains([](TetraBoard& b) {
    b.fluctuate(0.5);
    b.scaleTetras(4);
  });
  const Grains grains{{board.vertices[40]}, {board.centers[40]}};
  const TetraVertices& v = grains.vertices[0];
  const auto onEachTest = [&](const auto& rows) {
    for (const LineRow& row : rows) {
      const auto& t = row.test;
      const double bound = std::abs(coplanarity(v, t[0], t[1], t[2], t[3]));
      for (const double tolerance :
           {bound, std::nextafter(bound, 0.0), std::nextafter(bound, 1.0)}) {
        SCOPED_TRACE(::testing::Message()
                     << "line " << row.from << "-" << row.to << ", tolerance " << tolerance);
        expectSameLineMeasures(grains, tolerance);
      }
    }
  };
  onEachTest(kCreases);
  onEachTest(kDiagonals);
}

TEST_P(GrainKernel, NonFiniteAndExtremeCoordinates) {
  const Grains board = boardGrains([](TetraBoard& b) { b.fluctuate(0.5); });
  const TetraVertices& base = board.vertices[10];
  const Point3 center = board.centers[10];
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  constexpr double inf = std::numeric_limits<double>::infinity();
  Grains grains;
  const auto add = [&](int vertex, Point3 p) {
    grains.vertices.push_back(base);
    grains.vertices.back()[vertex] = p;
    grains.centers.push_back(center);
  };
  add(0, {nan, base[0].y, base[0].z});
  add(13, {base[13].x, base[13].y, nan});
  add(7, {inf, base[7].y, base[7].z});
  add(21, {base[21].x, -inf, base[21].z});
  add(5, {1e200, 1e200, -1e200});
  add(16, {base[16].x + 1e-300, base[16].y, base[16].z});
  grains.vertices.push_back(base);
  for (Point3& p : grains.vertices.back()) p = {p.x * 1e-160, p.y * 1e-160, p.z * 1e-160};
  grains.centers.push_back({center.x * 1e-160, center.y * 1e-160, center.z * 1e-160});
  // Normals too small to square: no pyramid has a height, whatever its sign.
  grains.vertices.push_back(grains.vertices.back());
  grains.centers.push_back(center);
  grains.vertices.push_back(base);
  grains.centers.push_back({nan, center.y, center.z});
  expectSameAsPlain(grains);
}

// A centre far above the square +z sees its pyramids from outside.
TEST_P(GrainKernel, NegativePyramidEndsTheProcess) {
  TetraBoard board(3, 3, 3, 5.0, BoardSetup{nullptr});
  board.generateLattice();
  TetraVertices v;
  board.gatherTetra(0, 0, 0, v);
  const Point3 inside = *board.regularCenter(0, 0, 0);
  const Point3 outside{0.625, 0.625, 40.0};
  expectEndsWithNegativeVolume([&] { volume(v, outside); }, "plain");
  expectEndsWithNegativeVolume([&] { grainVolume(v, outside); }, "alone");

  const std::vector<TetraVertices> grains(5, v);
  for (std::size_t bad = 0; bad < grains.size(); ++bad) {
    std::vector<Point3> centers(grains.size(), inside);
    centers[bad] = outside;
    std::vector<GrainMeasures> out(grains.size());
    std::vector<double> volumes(grains.size());
    expectEndsWithNegativeVolume([&] { measureGrains(grains, centers, kTolerance, out, volumes); },
                                 "grain " + std::to_string(bad) + " of 5");
  }
}

INSTANTIATE_TEST_SUITE_P(KernelPaths, GrainKernel, testing::KernelPathTest::paths(),
                         testing::KernelPathTest::pathName);

}  // namespace
}  // namespace tetrastereo
