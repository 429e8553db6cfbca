#pragma once

#include <vector>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/poisson_voronoi.h>

namespace tetrastereo {

// One cell of a tessellation under the deformation.
struct CellStatistics {
  double volume;
  double surfaceArea;
  int faces;
  int edges;
  int vertices;
  double equivalentDiameter;  // of the sphere of the cell's volume, (6V/π)^(1/3)
  double sphericity;          // that sphere's area over the cell's, π^(1/3)(6V)^(2/3)/A
};

// A tessellation's complex deformed by the affine map F, box and all (the
// periodic box stays periodic, its sides the images of the cube's): every
// face and edge once for the aggregate's sums, and each cell's statistics.
// The sums are the bulk's, by the packing's rule: a face counts whole
// between two bulk cells and half beside one, an edge by the share of its
// cells in the bulk; in a periodic box every cell is in the bulk. The
// densities are these sums over the bulk's volume. A cell of a free box
// that is unbounded has no volume, area, diameter or sphericity (NaN).
struct ComplexMeasures {
  double volume = 0.0;  // the bulk cells' volumes summed in cell order
  std::int64_t bulkCells = 0;
  BulkTerms terms{};    // every face's triangles and every edge once, along the frame's axes
  std::vector<CellStatistics> cells;
};

// In parallel on up to `threads` threads, the same bits on any number: the
// faces, the edges and the cells go in chunks of a fixed size, each chunk's
// sums formed on its own and the chunks' added in their order. A face's
// triangles fan from its first corner; a cell's volume is the sum of the
// tetrahedra its faces' triangles make with the cell's first corner.
ComplexMeasures measureComplex(const CellComplex& complex, const StrainMatrix& strain,
                               const AxisFrame& frame, int threads);

// What a face gives its two cells: the sum of its fan's cross products
// (twice its area along its normal, out of the first cell) and of their
// lengths (twice its area). Its first corner, the fan's apex, is the cells'
// to find again, the same bits.
struct FaceSums {
  Point3 areaVector;
  double twiceArea;
};

// The deformed vertices and the faces' sums, kept from step to step so that
// a path of steps allocates and first touches them once.
struct ComplexScratch {
  std::vector<Point3> deformed;
  std::vector<FaceSums> faceSums;
};

// The same into `m`, whose cells and the scratch keep their storage.
void measureComplex(const CellComplex& complex, const StrainMatrix& strain, const AxisFrame& frame,
                    int threads, ComplexScratch& scratch, ComplexMeasures& m);

// The faces of one cell under F as the cell meets them, each face's
// corners in turn (`corners`, the images of the vertices next to the cell,
// deformed) and its number of corners (`faceSizes`), the faces in the
// cell's order, each turning counterclockwise seen from outside the cell.
void deformedCellFaces(const CellComplex& complex, const StrainMatrix& strain, std::uint32_t cell,
                       std::vector<Point3>& corners, std::vector<std::uint32_t>& faceSizes);

// The densities of a periodic aggregate from its sums, each over the volume:
// Sv (area), Lv (edge length), and along the three axes u, P_L (crossings
// of a line along u, Σ A|n·u|/V), L_A (trace length on a plane normal to u,
// Σ A·sqrt(1 - (n·u)²)/V) and P_A (edge points on that plane, Σ ℓ|t·u|/V).
struct ComplexDensities {
  double sv, lv;
  std::array<double, 3> pl, la, pa;
};
ComplexDensities complexDensities(const ComplexMeasures& m);

// The cells' mean numbers of faces, edges and vertices, summed in cell order.
struct CellCountMeans {
  double faces, edges, vertices;
};
CellCountMeans cellCountMeans(const ComplexMeasures& m);

// An aggregate's own values of the means kMeasuredMeans names, the
// directional densities averaged over the three axes; N_A is P_A/2 and the
// edges of a profile are not measured (NaN).
PoissonVoronoiMeans measuredMeans(const ComplexMeasures& m);

}  // namespace tetrastereo
