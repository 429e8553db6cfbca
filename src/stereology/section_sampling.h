#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/stereology/plane_section.h>

namespace tetrastereo {

// The box, before the strain, that the bulk of every replicate contains.
// The bulk is the union of the grains whose 14 faces are all shared: along
// each axis those of index 2 to n - 3 of the n index positions. The faces
// between them and the other grains lie, in the regular packing, within
// [d, 3d/2] and [(n - 2) d/2, (n - 1) d/2] along one axis or another
// (grains 0 and 1, and n - 2 and n - 1, on the other side). The fluctuation
// moves their points by at most |intensity| d/8 along each axis; the grain
// scaling moves a point only towards the centres of its grains, which lie
// within [d/2, 2d] and [(n - 3) d/2, n d/2] there. So the open box
// (3d/2 + δ, (n - 2) d/2 - δ) along each axis, δ = |intensity| d/8, lies
// inside the bulk without scaling, and (2d, (n - 3) d/2) with it: no face of
// the bulk's border reaches in. The strain maps it, with the bulk, to a
// parallelepiped. Its sides are whole multiples of d/2, the period of the
// regular packing along an axis, where δ is 0.
struct SamplingBox {
  Point3 low, high;
  bool empty() const { return !(low.x < high.x && low.y < high.y && low.z < high.z); }
};
SamplingBox bulkSamplingBox(int nx, int ny, int nz, double grainSize, double intensity,
                            bool scaled);

// The largest box of whole periods of the regular packing, d along each
// axis, centred in the box: the region whose exact densities a family's
// frames estimate. The frames sample every place of the periodic packing
// alike, and so on the regular packing its mean densities, which a box of
// whole periods holds exactly where the sampling box itself, as much as a
// period short along an axis, would miss them (by 5% in P_A on a 12³ board);
// on a perturbed packing it holds the grains the frames sample, less a
// fringe of at most d/2. Empty where the box is shorter than d along an
// axis.
SamplingBox periodBox(const SamplingBox& box, double grainSize);

// The point of the plane at (u, v).
Point3 spacePoint(const SectionPlane& plane, double u, double v);

// The cut of a parallelepiped by the plane: the points where its edges
// (corner n to corner n | bit, for each bit n lacks) cross it, whose convex
// hull the cut is.
std::vector<PlanePoint> cutPoints(const std::array<Point3, 8>& corners, const SectionPlane& plane);

// The strain's inverse, from its adjugate: where a point of the deformed
// aggregate lay before the strain.
StrainMatrix inverseStrain(const StrainMatrix& strain);

// A family of planes drawn at random for each step: K planes normal to an
// axis, or K vertical sections, planes that contain the axis.
enum class PlaneFamilyKind { kRandom, kVertical };
struct PlaneFamily {
  PlaneFamilyKind kind;
  int axis;
  int count;
  bool operator==(const PlaneFamily&) const = default;
};

// At most this many planes in a family: the plane's number has 24 bits of
// the stream's key.
inline constexpr int kMostFamilyPlanes = 1 << 24;

// The size of a counting frame: a fraction of the largest rectangle in the
// cut of the sampling box through its centre, or a width and a height in
// the unit of length.
struct FrameChoice {
  double fraction = 0.5;
  double width = 0.0, height = 0.0;  // when width > 0
  bool operator==(const FrameChoice&) const = default;
};

// Where in the run a step stands, as the streams of its planes are keyed.
struct StepKey {
  std::uint32_t seed;
  int replicate, intensityIndex, paraIndex;
};

// The deviates of one plane of a family at one step: Philox4x32-10 keyed by
// the seed and the plane (its family's kind and axis and its number), its
// counter the replicate, the intensity's and the para's places in their
// lists and the block; each block gives two deviates in [0, 1), 53 bits
// each. No key of the experiment's own source, whose second key word is 0,
// and so no draw of the experiment, is ever used.
class SectionStream {
 public:
  SectionStream(const StepKey& step, const PlaneFamily& family, int plane);
  double next();

 private:
  std::array<std::uint32_t, 2> key_;
  std::array<std::uint32_t, 3> counter_;
  std::uint64_t draws_ = 0;
  std::array<std::uint32_t, 4> block_{};
};

// The orientation of a family's plane at position 0: normal to the axis, or
// a vertical section at the angle of the stream's next draw (samplePlane).
SectionPlane drawnOrientation(const PlaneFamily& family, SectionStream& stream);

// A plane of a family with its counting frame.
struct SampledPlane {
  SectionPlane plane;
  SectionWindow frame;  // empty when no frame fitted in the tries
  int tries;            // places in the cell tried
};

// Places in the cell tried before a plane is given up.
inline constexpr int kMostFrameResidues = 64;

// The largest axis-aligned rectangle found inside the convex polygon that
// `points` span (u across, v up), between two of `heights` + 1 evenly spaced
// heights: for a convex polygon the left edge is convex and the right edge
// concave in v, so a rectangle between two heights is inside when its
// corners are. Its width and height; zero for fewer than three points.
std::array<double, 2> largestRectangleInCut(const std::vector<PlanePoint>& points, int heights);

// The largest axis-aligned rectangle in the cut of the strained box through
// its centre by planes of the plane's orientation, found on a grid of
// heights: for a convex cut its width at two heights bounds it between them.
std::array<double, 2> centralRectangle(const SamplingBox& box, const StrainMatrix& strain,
                                       const SectionPlane& orientation);

// The frame's size for planes of this orientation.
std::array<double, 2> frameSize(const FrameChoice& choice, const SamplingBox& box,
                                const StrainMatrix& strain, const SectionPlane& orientation);

// Plane `number` of the family and its frame. A vertical section first
// takes its normal at a uniform random angle θ in [0, 2π) about its axis,
// from the first of the two other axes towards the second; its up is the
// axis and across is up × normal. Over the whole circle, and not over half
// of it, since θ + π is the same plane with across reversed: every cycloid
// arc rises towards +across, and only both turns of the plane together
// sample the directions in space of both halves of each arc's sphere. The
// frame's lower left corner is a
// uniform random point of one cell of the packing's lattice, d × d × d/2
// before the strain, moved by one of the lattice's translations, drawn
// uniformly among those that leave the frame's four corners inside the
// strained box; the plane goes through that corner. The corners lie in the
// box where the lower left one lies in a smaller box, so the translations
// that fit are counted layer by layer and one of them is drawn. So the
// frame samples every place of the periodic packing alike, whatever its
// size and the box's: a frame moved uniformly over a range that is no whole
// number of periods would favour some. Where no translation fits a place
// (a frame that leaves the box less than a period of room), another place
// is drawn.
SampledPlane samplePlane(const PlaneFamily& family, int number, const StepKey& step,
                         const SamplingBox& box, const StrainMatrix& strain, double grainSize,
                         const FrameChoice& frame);

// The orientation of a vertical section about the axis at the angle θ.
SectionPlane verticalPlane(int axis, double angle, double position);

}  // namespace tetrastereo
