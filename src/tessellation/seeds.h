#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <tetrastereo/board/point3.h>

namespace tetrastereo {

// The generators of a tessellation in the periodic box [0, side)^3: with
// weights (one per seed, a squared radius) its cells are Laguerre cells,
// without them Voronoi cells.
struct TessellationSeeds {
  double side = 0.0;
  std::vector<Point3> positions;
  std::vector<double> weights;
};

// `count` seeds uniform in the box. Coordinate k of seed i is the 53-bit
// deviate 3i + k of Philox4x32-10 keyed by the seed with the replicate in
// the counter, so that each seed depends on its index alone and every
// replicate is the same bits however it is computed.
TessellationSeeds uniformSeeds(std::size_t count, double side, std::uint32_t seed,
                               std::uint32_t replicate);

// The uniform deviate in [0, 1) that uniformSeeds scales: deviate n of the
// stream `stream` of a replicate.
double tessellationDeviate(std::uint32_t seed, std::uint32_t replicate, std::uint32_t stream,
                           std::uint64_t n);

// Radii of the log-normal law of the given mean and standard deviation (of
// the radius), drawn until their spheres' volumes add up to
// `packingFraction` of the box, largest first.
std::vector<double> lognormalRadii(double meanRadius, double radiusDeviation, double packingFraction,
                                   double side, std::uint32_t seed, std::uint32_t replicate);

// Spheres whose radii follow the log-normal law of the given mean and
// standard deviation (of the radius), drawn until their volumes add up to
// `packingFraction` of the box, then placed largest first at random without
// overlap (random sequential addition, up to `attempts` positions each); a
// sphere that finds no place is left out. The weights are the squared radii.
struct SpherePacking {
  TessellationSeeds seeds;
  std::size_t drawn = 0;           // spheres drawn; seeds.positions holds those placed
  double packingFraction = 0.0;    // of the placed spheres
};
SpherePacking lognormalPacking(double meanRadius, double radiusDeviation, double packingFraction,
                               double side, std::uint32_t seed, std::uint32_t replicate,
                               int attempts);

// Seeds from text, one a line: x y z, or x y z weight, the same on every
// line; blank lines and lines from '#' on are skipped. Fatal: a line of
// other fields, a number that is not finite, a position outside
// [0, side)^3, a negative weight, more than `largest` seeds.
TessellationSeeds parseSeeds(const std::string& text, double side, std::size_t largest);

}  // namespace tetrastereo
