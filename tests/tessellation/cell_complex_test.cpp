// The complex of a tessellation and its measures: the Voronoi cells of a
// body-centred-cubic seed set are the packing's own Tetras, measured here
// against the packing's per-grain terms under deformations; the complex's
// sharing checked by counting; the same bits on any number of threads.
#include <tetrastereo/tessellation/cell_complex.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <vector>

#include "child_process.h"
#include "body_centred_seeds.h"

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/measures/cell_complex_measures.h>

namespace tetrastereo {
namespace {

constexpr double kD = 5.0;
constexpr int kCubes = 4;

TessellationSeeds bodyCentredSeeds() { return testing::bodyCentredSeeds(kCubes, kD); }

// The packing's regular Tetra of grain size kD, deformed.
TetraVertices packingTetra(const StrainMatrix& strain) {
  TetraBoard board(3, 3, 3, kD, BoardSetup{nullptr});
  board.generateLattice();
  board.fetchTetra(1, 1, 1);
  TetraVertices v = board.tetraVertices;
  for (Point3& p : v) p = strained(strain, p);
  return v;
}

double determinant(const StrainMatrix& s) {
  return s[0] * (s[4] * s[8] - s[5] * s[7]) - s[1] * (s[3] * s[8] - s[5] * s[6]) +
         s[2] * (s[3] * s[7] - s[4] * s[6]);
}

struct StrainCase {
  const char* name;
  StrainMatrix strain;
};

const StrainCase kStrains[] = {
    {"undeformed", kIdentityStrain},
    {"plane strain 1.4", planeStrainMatrix(1.4)},
    {"shear 0.35", shearMatrix(0.35)},
    {"general", {1.1, 0.2, -0.1, 0.05, 0.9, 0.3, 0.0, -0.2, 1.2}},
};

bool near(double actual, double expected) {
  return std::fabs(actual - expected) <= 1e-12 * std::fabs(expected) + 1e-12;
}

TEST(CellComplex, BodyCentredSeedsGiveThePackingsTetras) {
  const CellComplex complex = buildCellComplex(bodyCentredSeeds());
  const std::size_t cells = 2 * kCubes * kCubes * kCubes;
  ASSERT_EQ(complex.cellCount(), cells);
  // 12 vertices, 7 faces and 24 edges a cell: each vertex in 4 cells, each
  // face in 2, each edge in 3.
  EXPECT_EQ(complex.vertices.size(), 24 * cells / 4);
  EXPECT_EQ(complex.faces.size(), 14 * cells / 2);
  EXPECT_EQ(complex.edges.size(), 36 * cells / 3);
  for (const StrainCase& c : kStrains) {
    const BulkTerms grain = bulkTerms(packingTetra(c.strain), kCoordinateAxes);
    const ComplexMeasures m = measureComplex(complex, c.strain, kCoordinateAxes, 1);
    const double cellVolume = determinant(c.strain) * kD * kD * kD / 2;
    EXPECT_TRUE(near(m.volume, cells * cellVolume)) << c.name << " " << m.volume;
    for (const CellStatistics& s : m.cells) {
      ASSERT_EQ(s.faces, 14) << c.name;
      ASSERT_EQ(s.vertices, 24) << c.name;
      ASSERT_EQ(s.edges, 36) << c.name;
      ASSERT_TRUE(near(s.volume, cellVolume)) << c.name << " " << s.volume;
      ASSERT_TRUE(near(s.surfaceArea, grain.surfaceArea)) << c.name << " " << s.surfaceArea;
    }
    // Each face is half of a grain's, each edge a third.
    EXPECT_TRUE(near(m.terms.surfaceArea, cells * grain.surfaceArea / 2)) << c.name;
    EXPECT_TRUE(near(m.terms.edgeLength, cells * grain.edgeLength / 3)) << c.name;
    for (int u = 0; u < 3; ++u) {
      EXPECT_TRUE(near(m.terms.pl[u], cells * grain.pl[u] / 2)) << c.name << u;
      EXPECT_TRUE(near(m.terms.la[u], cells * grain.la[u] / 2)) << c.name << u;
      EXPECT_TRUE(near(m.terms.edgeProjection[u], cells * grain.edgeProjection[u] / 3))
          << c.name << u;
    }
    for (int e = 0; e < kTensorEntryCount; ++e)
      EXPECT_TRUE(near(m.terms.fabric[e], cells * grain.fabric[e] / 2)) << c.name << e;
  }
  // The regular cell's closed forms, undeformed.
  const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, 1);
  EXPECT_TRUE(near(m.cells[0].surfaceArea, (6 + 12 * std::sqrt(3.0)) * kD * kD / 8));
  EXPECT_TRUE(near(3 * m.terms.edgeLength / cells, 9 * std::sqrt(2.0) * kD));
}

// Seeds on a simple cubic lattice lie eight on every empty sphere: the
// triangulation's tetrahedra of one sphere are one vertex, and the cells are
// cubes of edge kD, 6 faces, 8 vertices and 12 edges, each vertex in eight
// cells and each edge in four.
TEST(CellComplex, SimpleCubicSeedsGiveCubesDespiteTheirDegeneracy) {
  // Four cubes a side are too few for a periodic triangulation of one sheet.
  constexpr int kSimpleCubes = 6;
  TessellationSeeds seeds;
  seeds.side = kSimpleCubes * kD;
  for (int i = 0; i < kSimpleCubes; ++i)
    for (int j = 0; j < kSimpleCubes; ++j)
      for (int k = 0; k < kSimpleCubes; ++k) seeds.positions.push_back({i * kD, j * kD, k * kD});
  const CellComplex complex = buildCellComplex(seeds);
  const std::size_t cells = kSimpleCubes * kSimpleCubes * kSimpleCubes;
  ASSERT_EQ(complex.cellCount(), cells);
  EXPECT_EQ(complex.vertices.size(), 8 * cells / 8);
  EXPECT_EQ(complex.faces.size(), 6 * cells / 2);
  EXPECT_EQ(complex.edges.size(), 12 * cells / 4);
  for (const ComplexEdge& edge : complex.edges) ASSERT_EQ(edge.cellCount, 4u);
  const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, 1);
  for (const CellStatistics& s : m.cells) {
    ASSERT_EQ(s.faces, 6);
    ASSERT_EQ(s.vertices, 8);
    ASSERT_EQ(s.edges, 12);
    ASSERT_TRUE(near(s.volume, kD * kD * kD));
    ASSERT_TRUE(near(s.surfaceArea, 6 * kD * kD));
  }
  EXPECT_TRUE(near(m.terms.surfaceArea, cells * 3 * kD * kD));
  EXPECT_TRUE(near(m.terms.edgeLength, cells * 3 * kD));
}

// In a free box the bulk rule of the packing, on a body-centred-cubic seed
// set moved by 0.15 cubes in a box of m - 0.2 cubes a side. A cell that
// misses a neighbour is unbounded or reaches out of the box by at least
// 0.1 cubes (a missing square neighbour moves its side to the hexagons'
// apex, 3/4 of a cube from the seed); those with all fourteen, the Tetras of
// seeds 1 to m - 2 cubes in, lie inside by more than that and are the bulk,
// and the bulk's densities are the periodic aggregate's.
TEST(CellComplex, FreeBoxTakesTheBulkByThePackingsRule) {
  constexpr int kFreeCubes = 6;
  TessellationSeeds seeds;
  seeds.side = (kFreeCubes - 0.2) * kD;
  for (int i = 0; i < kFreeCubes; ++i)
    for (int j = 0; j < kFreeCubes; ++j)
      for (int k = 0; k < kFreeCubes; ++k) {
        seeds.positions.push_back({(i + 0.15) * kD, (j + 0.15) * kD, (k + 0.15) * kD});
        seeds.positions.push_back({(i + 0.65) * kD, (j + 0.65) * kD, (k + 0.65) * kD});
      }
  const CellComplex complex = buildCellComplex(seeds, TessellationBox::kFree);
  ASSERT_EQ(complex.cellCount(), seeds.positions.size());
  const CellComplex periodic = buildCellComplex(bodyCentredSeeds());
  for (const StrainCase& c : kStrains) {
    const ComplexMeasures free = measureComplex(complex, c.strain, kCoordinateAxes, 1);
    const ComplexMeasures whole = measureComplex(periodic, c.strain, kCoordinateAxes, 1);
    ASSERT_EQ(free.bulkCells, 2 * (kFreeCubes - 2) * (kFreeCubes - 2) * (kFreeCubes - 2)) << c.name;
    const double cellVolume = determinant(c.strain) * kD * kD * kD / 2;
    for (std::size_t cell = 0; cell < complex.cellCount(); ++cell) {
      if (complex.cellInBulk[cell] == 0) continue;
      ASSERT_EQ(free.cells[cell].faces, 14) << c.name;
      ASSERT_TRUE(near(free.cells[cell].volume, cellVolume)) << c.name;
    }
    const ComplexDensities a = complexDensities(free), b = complexDensities(whole);
    EXPECT_TRUE(near(a.sv, b.sv)) << c.name << " " << a.sv << " " << b.sv;
    EXPECT_TRUE(near(a.lv, b.lv)) << c.name << " " << a.lv << " " << b.lv;
    for (int u = 0; u < 3; ++u) {
      EXPECT_TRUE(near(a.pl[u], b.pl[u])) << c.name << u;
      EXPECT_TRUE(near(a.la[u], b.la[u])) << c.name << u;
      EXPECT_TRUE(near(a.pa[u], b.pa[u])) << c.name << u;
    }
  }
  // The seeds on the hull have unbounded cells, of no volume.
  const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, 1);
  EXPECT_EQ(complex.cellBounded[0], 0);
  EXPECT_TRUE(std::isnan(m.cells[0].volume));
}

// Every face and edge in the complex once, shared as a conforming complex
// shares them: each face's two cells list it, each edge's cells each hold
// faces on both its ends, and in general position a vertex is in four cells.
TEST(CellComplex, SharesEveryFaceEdgeAndVertex) {
  const CellComplex complex = buildCellComplex(uniformSeeds(3000, 9.0, 7u, 0u));
  ASSERT_EQ(complex.cellCount(), 3000u);
  std::size_t uses = 0;
  for (std::uint32_t c = 0; c < complex.cellCount(); ++c)
    for (std::uint32_t k = complex.cellFaceStart[c]; k < complex.cellFaceStart[c + 1]; ++k) {
      const CellFace use = complex.cellFaces[k];
      ASSERT_EQ(complex.faces[use.face].cells[use.second ? 1 : 0], c);
      ++uses;
    }
  EXPECT_EQ(uses, 2 * complex.faces.size());
  // Euler's relation of the periodic complex: V - E + F - C = 0 on the torus.
  EXPECT_EQ(static_cast<long>(complex.vertices.size()) - static_cast<long>(complex.edges.size()) +
                static_cast<long>(complex.faces.size()) - static_cast<long>(complex.cellCount()),
            0);
  // Each vertex is a corner of six faces (the edges of its tetrahedron).
  std::vector<int> corners(complex.vertices.size(), 0);
  for (const FaceCorner& corner : complex.corners) ++corners[corner.vertex];
  for (int count : corners) ASSERT_EQ(count, 6);
  // Each cell of a polyhedron: V - E + F = 2.
  const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, 1);
  for (const CellStatistics& s : m.cells) ASSERT_EQ(s.vertices - s.edges + s.faces, 2);
  EXPECT_NEAR(m.volume, 9.0 * 9.0 * 9.0, 1e-9);
}

TEST(CellComplex, MeasuresAreTheSameBitsOnAnyNumberOfThreads) {
  useThreadPool();
  const CellComplex complex = buildCellComplex(uniformSeeds(20000, 20.0, 3u, 1u));
  const StrainMatrix strain = shearMatrix(0.6);
  const ComplexMeasures one = measureComplex(complex, strain, kCoordinateAxes, 1);
  for (int threads : {2, usableCpus()}) {
    const ComplexMeasures many = measureComplex(complex, strain, kCoordinateAxes, threads);
    EXPECT_EQ(std::memcmp(&one.terms, &many.terms, sizeof one.terms), 0) << threads;
    EXPECT_EQ(one.volume, many.volume) << threads;
    ASSERT_EQ(one.cells.size(), many.cells.size());
    EXPECT_EQ(std::memcmp(one.cells.data(), many.cells.data(),
                          one.cells.size() * sizeof(CellStatistics)),
              0)
        << threads;
  }
}

// From kParallelBuildSeeds seeds the cells come from the parallel
// insertion of the seeds and their images: the same bits on 1 and 2 threads,
// and the cells of the periodic regular triangulation of equal weights (the
// Voronoi cells, by the other library path) to rounding. Optimised builds
// only: the sanitizers' CGAL takes minutes over it.
TEST(CellComplex, ParallelBuildIsTheSameBitsOnAnyThreadsAndThePeriodicCells) {
#if !TETRASTEREO_TESSELLATION_LARGE_TESTS
  GTEST_SKIP() << "a build of " << kParallelBuildSeeds << " cells, left to optimised builds";
#endif
  useThreadPool();
  const TessellationSeeds seeds = uniformSeeds(kParallelBuildSeeds, 40.0, 12u, 0u);
  const CellComplex one = buildCellComplex(seeds, TessellationBox::kPeriodic, 1);
  const CellComplex two = buildCellComplex(seeds, TessellationBox::kPeriodic, 2);
  ASSERT_EQ(one.vertices.size(), two.vertices.size());
  ASSERT_EQ(one.corners.size(), two.corners.size());
  ASSERT_EQ(one.edges.size(), two.edges.size());
  EXPECT_EQ(std::memcmp(one.vertices.data(), two.vertices.data(), one.vertices.size() * sizeof(Point3)), 0);
  EXPECT_TRUE(one.corners == two.corners);
  EXPECT_TRUE(one.edgeCells == two.edgeCells);

  TessellationSeeds weighted = seeds;
  weighted.weights.assign(seeds.positions.size(), 0.01);
  const CellComplex periodic = buildCellComplex(weighted);
  EXPECT_EQ(one.vertices.size(), periodic.vertices.size());
  EXPECT_EQ(one.faces.size(), periodic.faces.size());
  EXPECT_EQ(one.edges.size(), periodic.edges.size());
  const StrainMatrix strain = shearMatrix(0.5);
  const ComplexMeasures a = measureComplex(one, strain, kCoordinateAxes, 1);
  const ComplexMeasures b = measureComplex(periodic, strain, kCoordinateAxes, 1);
  for (std::size_t c = 0; c < a.cells.size(); ++c) {
    ASSERT_EQ(a.cells[c].faces, b.cells[c].faces) << c;
    ASSERT_EQ(a.cells[c].vertices, b.cells[c].vertices) << c;
    ASSERT_NEAR(a.cells[c].volume, b.cells[c].volume, 1e-11) << c;
  }
  EXPECT_NEAR(a.terms.surfaceArea, b.terms.surfaceArea, 1e-12 * b.terms.surfaceArea);
  EXPECT_NEAR(a.terms.edgeLength, b.terms.edgeLength, 1e-12 * b.terms.edgeLength);
}

// A build does not depend on what the process did before it: the library
// orders its handles by time stamps, not addresses, so that a second build
// of the same seeds, after other allocations, is the first's complex bit for
// bit, in either box, weighted or not.
TEST(CellComplex, SameComplexWhateverTheProcessBuiltBefore) {
  const TessellationSeeds plain = uniformSeeds(2000, 12.0, 5u, 0u);
  const TessellationSeeds weighted = lognormalPacking(0.5, 0.15, 0.3, 12.0, 5u, 0u, 1000).seeds;
  const TessellationSeeds* const kinds[] = {&plain, &weighted};
  for (const TessellationBox box : {TessellationBox::kPeriodic, TessellationBox::kFree})
    for (const TessellationSeeds* seeds : kinds) {
      const CellComplex first = buildCellComplex(*seeds, box);
      std::vector<std::vector<double>> allocatedBetween;
      for (int n = 1; n < 2000; n += 7) allocatedBetween.emplace_back(n, 1.0);
      const CellComplex other = buildCellComplex(uniformSeeds(1500, 11.0, 8u, 1u), box);
      const CellComplex second = buildCellComplex(*seeds, box);
      const char* kind = seeds->weights.empty() ? "voronoi" : "laguerre";
      ASSERT_EQ(first.vertices.size(), second.vertices.size()) << kind;
      ASSERT_EQ(first.faces.size(), second.faces.size()) << kind;
      EXPECT_EQ(std::memcmp(first.vertices.data(), second.vertices.data(),
                            first.vertices.size() * sizeof(Point3)),
                0)
          << kind;
      EXPECT_TRUE(first.corners == second.corners) << kind;
      EXPECT_TRUE(first.edgeCells == second.edgeCells) << kind;
      EXPECT_TRUE(first.cellFaces.size() == second.cellFaces.size()) << kind;
      EXPECT_GT(other.cellCount(), 0u);
    }
}

// Laguerre cells: with equal weights they are the Voronoi cells; the cells of
// spheres apart fill the box and each holds its own sphere.
TEST(CellComplex, LaguerreCellsOfEqualWeightsAreVoronoiCellsAndHoldTheirSpheres) {
  TessellationSeeds weighted = uniformSeeds(2000, 8.0, 9u, 0u);
  weighted.weights.assign(weighted.positions.size(), 0.04);
  TessellationSeeds plain = weighted;
  plain.weights.clear();
  const ComplexMeasures laguerre =
      measureComplex(buildCellComplex(weighted), kIdentityStrain, kCoordinateAxes, 1);
  const ComplexMeasures voronoi =
      measureComplex(buildCellComplex(plain), kIdentityStrain, kCoordinateAxes, 1);
  ASSERT_EQ(laguerre.cells.size(), voronoi.cells.size());
  for (std::size_t c = 0; c < laguerre.cells.size(); ++c) {
    ASSERT_NEAR(laguerre.cells[c].volume, voronoi.cells[c].volume, 1e-11) << c;
    ASSERT_EQ(laguerre.cells[c].faces, voronoi.cells[c].faces) << c;
  }

  const SpherePacking packing = lognormalPacking(0.5, 0.2, 0.35, 14.0, 4u, 0u, 2000);
  const CellComplex complex = buildCellComplex(packing.seeds);
  ASSERT_EQ(complex.cellCount(), packing.seeds.positions.size());
  const ComplexMeasures m = measureComplex(complex, kIdentityStrain, kCoordinateAxes, 1);
  EXPECT_NEAR(m.volume, 14.0 * 14.0 * 14.0, 1e-9);
  for (std::size_t c = 0; c < complex.cellCount(); ++c) {
    const double r = std::sqrt(packing.seeds.weights[complex.cellSeed[c]]);
    ASSERT_GE(m.cells[c].volume, 4.0 / 3 * std::numbers::pi * r * r * r) << c;
    ASSERT_GE(m.cells[c].surfaceArea, 4 * std::numbers::pi * r * r) << c;
  }
}

TEST(CellComplex, RefusesSeedsItCannotTessellate) {
  struct Case {
    const char* name;
    std::function<TessellationSeeds()> seeds;
    const char* message;
  };
  const Case cases[] = {
      {"too few", [] { return uniformSeeds(3, 1.0, 1u, 0u); },
       "too few seeds for a periodic box: a cell meets an image of itself, mission aborted\n"},
      {"two at one place",
       [] {
         TessellationSeeds s = uniformSeeds(500, 4.0, 1u, 0u);
         s.positions[7] = s.positions[3];
         return s;
       },
       "two seeds at one place, mission aborted\n"},
      {"outside",
       [] {
         TessellationSeeds s = uniformSeeds(500, 4.0, 1u, 0u);
         s.positions[2].y = 4.0;
         return s;
       },
       "a seed outside the box [0, side)^3, mission aborted\n"},
      {"weight too large",
       [] {
         TessellationSeeds s = uniformSeeds(500, 4.0, 1u, 0u);
         s.weights.assign(500, 0.0);
         s.weights[5] = 0.25;
         return s;
       },
       "a seed's weight is not below a sixty-fourth of the box side squared, mission aborted\n"},
  };
  for (const Case& c : cases) {
    const auto r = testing::runInChild([&] { buildCellComplex(c.seeds()); });
    EXPECT_EQ(r.output, c.message) << c.name;
    EXPECT_EQ(r.status, 1) << c.name;
  }
}

}  // namespace
}  // namespace tetrastereo
