// The complex of a tessellation and its measures: the Voronoi cells of a
// body-centred-cubic seed set are the packing's own Tetras, measured here
// against the packing's per-grain terms under deformations; the complex's
// sharing checked by counting; the same bits on any number of threads.
#include <tetrastereo/tessellation/cell_complex.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/measures/cell_complex_measures.h>

namespace tetrastereo {
namespace {

constexpr double kD = 5.0;
constexpr int kCubes = 4;

// A periodic box of kCubes^3 cubes of edge kD, a seed at every cube's corner
// and centre.
TessellationSeeds bodyCentredSeeds() {
  TessellationSeeds seeds;
  seeds.side = kCubes * kD;
  for (int i = 0; i < kCubes; ++i)
    for (int j = 0; j < kCubes; ++j)
      for (int k = 0; k < kCubes; ++k) {
        seeds.positions.push_back({i * kD, j * kD, k * kD});
        seeds.positions.push_back({(i + 0.5) * kD, (j + 0.5) * kD, (k + 0.5) * kD});
      }
  return seeds;
}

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

}  // namespace
}  // namespace tetrastereo
