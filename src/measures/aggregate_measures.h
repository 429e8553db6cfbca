#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/deform/principal_stretches.h>
#include <tetrastereo/geometry/grain_measures.h>
#include <tetrastereo/measures/grain_validity.h>

namespace tetrastereo {

// The totals of the whole aggregate and the sums of its bulk. The first
// four are the board's totals, bit for bit; the volume is the fixed
// experiment's totalVolume() or the sum of the volumes the grains' surfaces
// enclose. The bulk is the grains whose 14 faces are all shared; its sums
// give each grain half of every face and a third of every edge, before any
// division by the bulk's volume.
struct AggregateMeasures {
  double boundaryArea;    // totalBoundaryArea()
  double creaseLength;    // totalCreaseLength()
  double diagonalLength;  // totalDiagonalLength()
  double lineLength;      // totalLineLength()
  double volume;
  // Every grain's surface, each face a fan about its centroid, half each:
  // the boundary area as the densities take it, with the free surface half.
  double surfaceArea;
  std::int64_t nonstarGrains;  // grains not star-shaped about their centre
  std::int64_t brokenGrains;   // grains whose surface bounds no solid of their own
  std::int64_t degenerateGrains;  // grains of no volume that cross nothing
  BrokenGrain firstBroken;     // the first of them in walk order; grain -1 when none
  double tripleLineLength;     // every grain's 36 edges, a third each, no fold test
  std::int64_t bulkGrains;
  double bulkVolume;
  double bulkArea;        // the bulk grains' faces, half each
  double bulkLineLength;  // the bulk grains' edges, a third each: triple lines only
  std::array<double, 3> pl;  // Σ A·|n·u| over the bulk's faces, for each axis u
  std::array<double, 3> la;  // Σ A·sqrt(1 - (n·u)²)
  std::array<double, 3> pa;  // Σ ℓ·|t·u| over the bulk's triple lines
  // The principal stretches of the board's strain matrix, along whose axes
  // a the bulk's faces give Σ A·|n·a|, and their Σ A·n·nᵀ (bulk_terms.h).
  PrincipalStretches principal;
  std::array<double, 3> along;
  std::array<double, kTensorEntryCount> fabric;
};

// Measures the aggregate with the batched kernel on the board's threads:
// each grain is gathered and measured once, in blocks of grains, and every
// sum adds its grains' terms in walk order, as the plain totals do. The
// storage for the grains' records is obtained once, with the meter.
class AggregateMeter {
 public:
  // The waves whose terms are kept at once: a wave's chunks wait for the
  // wave this many before it to be added, which takes its buffer. A thread
  // that adds and that the system stops for a while holds up the measure
  // only once the threads have measured this many waves past it.
  static constexpr std::size_t kWaveBuffers = 6;
  explicit AggregateMeter(const TetraBoard& board);
  // The bytes a meter of a board of `grains` grains obtains.
  static std::uint64_t storageBytes(std::int64_t grains);
  // The volume each grain's surface encloses (grainShape), the broken
  // grains counted (grain_validity.h) and never fatal. The principal axes
  // are those of board.strainMatrix, the matrix that took the regular
  // lattice to the measured one. With `densities` false, the bulk's surface
  // and directional sums and its fabric are left at zero, and not measured;
  // its volume, its lines and the triple lines are.
  AggregateMeasures measure(const TetraBoard& board, bool densities = true);
  // The broken grains the last measure found, in walk order.
  const std::vector<BrokenGrain>& broken() const { return broken_; }
  // The fixed experiment's totals: the volume from the pyramids over the
  // triangles, and an inverted grain ends the run as totalVolume does, with
  // the same message. The counts and the densities are left at zero.
  AggregateMeasures measureFixedExperiment(const TetraBoard& board);

 private:
  // One wave's terms, grain by grain: each grain's term of every sum in one
  // row, and each grain's flags. The terms come as untouched pages, first
  // touched by the threads that measure the grains.
  struct Wave {
    ZeroedBlock terms;
    std::vector<std::uint8_t> flags;
  };
  template <bool Fixed>
  void measureChunk(const TetraBoard& board, std::int64_t first, std::size_t count, Wave& wave,
                    std::size_t offset, const AxisFrame* densities);
  template <bool Fixed>
  AggregateMeasures measureWith(const TetraBoard& board, bool densities);

  std::size_t wave_;
  std::array<Wave, kWaveBuffers> waves_;
  std::vector<BrokenGrain> broken_;
};

}  // namespace tetrastereo
