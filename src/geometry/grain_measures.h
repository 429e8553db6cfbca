#pragma once

#include <cstdint>
#include <span>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/geometry/bulk_terms.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_shape.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/geometry/line_tables.h>

namespace tetrastereo {

// Everything the totals need of one grain, from its 24 vertices alone: the
// same numbers, bit for bit, as the separate measures of one Tetra.
struct GrainMeasures {
  double surfaceArea;
  double creaseLength;
  double diagonalLength;
};

GrainMeasures measureGrain(const TetraVertices& v, double coplanarTolerance);

// The same bits as volume(v, center), center being the grain's deformed
// centre; the process ends with the same message where that one would.
double grainVolume(const TetraVertices& v, const Point3& center);

// Many grains at once: out[g] measures grains[g] and, when `centers` is not
// empty, volumes[g] is the volume of grains[g] from centers[g]. out, and
// then centers and volumes, hold one entry per grain. Nothing is allocated;
// a negative pyramid in any grain ends the process as the plain volume does.
void measureGrains(std::span<const TetraVertices> grains, std::span<const Point3> centers,
                   double coplanarTolerance, std::span<GrainMeasures> out,
                   std::span<double> volumes);

// All that the aggregate's measures take of one grain: its surface
// measures, its shape (the volume it encloses and whether it is
// star-shaped about its centre) and its terms of the bulk densities.
struct GrainRecord {
  GrainMeasures surface;
  GrainShape shape;
  BulkTerms bulk;
};

// out[g] for grains[g] and centers[g]: the same bits as measureGrain,
// grainShape and bulkTerms along the frame `densities`; without it (null),
// only the surface area and the edge sums of the bulk terms are measured and
// the others left at zero. Never ends the process.
void measureGrainRecords(std::span<const TetraVertices> grains, std::span<const Point3> centers,
                         double coplanarTolerance, const AxisFrame* densities,
                         std::span<GrainRecord> out);

// What the fixed experiment's totals take of one grain: its surface
// measures, its volume from the pyramids over its triangles, and whether a
// pyramid was negative (where the plain volume ends the process; the
// volume is then not meaningful).
struct FixedRecord {
  GrainMeasures surface;
  double volume;
  bool inverted;
};

// Grains read straight from a lattice stored axis by axis: vertex v of a
// grain is point first + offsets[odd][v] of the coordinate arrays, first
// and odd being the grain's own.
struct LatticeGrains {
  const double* x;
  const double* y;
  const double* z;
  const std::int64_t* offsets[2];
};

// measureGrainRecords on the grains so read.
void measureLatticeGrainRecords(const LatticeGrains& lattice, std::span<const std::int64_t> first,
                                std::span<const std::uint8_t> odd,
                                std::span<const Point3> centers, double coplanarTolerance,
                                const AxisFrame* densities, std::span<GrainRecord> out);

// The fixed experiment's records of the grains so read: the same bits as
// measureGrain and volume. Never ends the process.
void measureLatticeFixedRecords(const LatticeGrains& lattice, std::span<const std::int64_t> first,
                                std::span<const std::uint8_t> odd,
                                std::span<const Point3> centers, double coplanarTolerance,
                                std::span<FixedRecord> out);

// The square roots and divisions of one grain's record: the work of the
// processor's divider, which no other part of the kernel can share and which
// bounds it. Every line's length (66), every Heron area of the fixed fans
// (44) and |c| of every surface triangle (72), the volume's one division by
// 6 and the three coordinates of each hexagon's centroid over 6, and with
// the densities each surface triangle's three projections' lengths (72 × 3)
// and the fabric's 1/|c| (72).
struct DividerWork {
  int squareRoots;
  int divisions;
};

inline constexpr DividerWork kRecordDividerWork{
    kEdgeCount + kDiagonalCount + kFanTriangleCount + kSurfaceTriangleCount,
    1 + 3 * kHexagonCount};
inline constexpr DividerWork kRecordDividerWorkWithDensities{
    kRecordDividerWork.squareRoots + 3 * kSurfaceTriangleCount,
    kRecordDividerWork.divisions + kSurfaceTriangleCount};

}  // namespace tetrastereo
