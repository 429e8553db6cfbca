#pragma once

#include <cstdint>

#include <tetrastereo/tessellation/seeds.h>

namespace tetrastereo {

// How a collective rearrangement went: the growth factor of the radii it
// reached (1 when the drawn radii fit), its sweeps and whether it stopped
// jammed, its growth too small to go on.
struct RearrangementReport {
  double growth = 0.0;
  int sweeps = 0;
  bool jammed = false;
};

// Spheres of log-normal radii packed densely by collective rearrangement:
// the radii drawn as lognormalRadii draws them, the centres uniform in the
// periodic box, overlaps allowed; then, sweep after sweep, every sphere is
// pushed out of each sphere it overlaps by that pair's overlap shared in
// inverse proportion to their volumes (all pushes from the same positions,
// so that the sweep is the same bits on any number of threads), and while
// no overlap exceeds a thousandth of its pair's reach all radii grow by one
// factor, up to the drawn ones. Where they jam first, the radii are kept and
// the box grows instead: `seeds.side` is the box the spheres fill to the
// stated `packingFraction`. At the end every radius is scaled by the one
// factor that leaves no two spheres overlapping; the weights are the
// squared radii, in the order drawn (largest first).
SpherePacking denseLognormalPacking(double meanRadius, double radiusDeviation,
                                    double packingFraction, double side, std::uint32_t seed,
                                    std::uint32_t replicate, int threads,
                                    RearrangementReport* report = nullptr);

}  // namespace tetrastereo
