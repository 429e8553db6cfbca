#pragma once

#include <vector>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/stereology/plane_section.h>
#include <tetrastereo/stereology/section_sampling.h>

namespace tetrastereo {

// A plane's unit normal and in-plane axes u (across) and v (up).
struct PlaneDirections {
  Point3 normal, across, up;
};

PlaneDirections planeDirections(const SectionPlane& plane);

// What the bulk gives the exact densities of planes of one orientation,
// before the division by the bulk's volume. The bulk is the grains whose 14
// faces are all shared; each owns half of every face and a third of every
// edge, every edge a triple line. Over its fan triangles, A their area and
// n their unit normal, and its edges, ℓ their length and t their unit
// tangent:
struct BulkDirectionalSums {
  double la = 0.0;        // Σ A·sqrt(1 - (n·normal)²): trace length per unit area
  double pa = 0.0;        // Σ ℓ·|t·normal|: triple points per unit area
  double plAcross = 0.0;  // Σ A·|n·across|: intersections per unit length along u
  double plUp = 0.0;      // Σ A·|n·up|: along v
  // Σ of the grains' extents along the normal: a plane at a uniform random
  // position meets a grain with a probability proportional to its extent,
  // so per unit volume this is the expected number of profiles per unit
  // area of the plane.
  double calipers = 0.0;
  double surface = 0.0;  // Σ A/2: the boundary area
};

// Adds each of part's sums to total's.
void addSums(BulkDirectionalSums& total, const BulkDirectionalSums& part);

// The sums for each orientation, in one pass over the bulk grains on the
// board's threads; each chunk of grains sums in walk order and the chunks
// are added in order, the same bits for every thread count.
std::vector<BulkDirectionalSums> bulkDirectionalSums(const TetraBoard& board,
                                                     const std::vector<PlaneDirections>& planes);

// The same sums of the part of the bulk inside the box before the strain
// (the region that a family's frames sample, the box mapped by the board's
// strain matrix): each fan triangle weighted by the share of its area, and
// each edge by the share of its length, that lies in the box, their parts
// clipped in the coordinates before the strain, where the box is one of
// the axes (a share of a flat piece is the same before and after a linear
// map), and the calipers of the grains whose regular centre lies in it. The
// box is half-open, [low, high) along each axis, so that pieces in its faces
// count once where boxes side by side tile the aggregate. A grain wholly
// inside counts whole, one wholly outside not at all.
std::vector<BulkDirectionalSums> regionDirectionalSums(const TetraBoard& board,
                                                       const std::vector<PlaneDirections>& planes,
                                                       const SamplingBox& box);

// The volume of that region: the box's times |det| of the strain matrix.
double regionVolume(const SamplingBox& box, const StrainMatrix& strain);

}  // namespace tetrastereo
