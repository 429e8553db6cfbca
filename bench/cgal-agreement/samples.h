#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/deform/grain_scaling.h>
#include "surface_check.h"

namespace tetrastereo::agreement {

// The configurations of the comparison: both generators and the scaling
// laws 1 (the grain whose draw is 0 collapses onto its centre), 4 (never
// below e^-2) and none, on a board whose free surface holds about half of
// its 1980 grains. The intensities past the model's limit of 1 fluctuate
// the aggregate further by the check's own draws (Sample::intensity): on the
// surface of fans about the face centroids no grain of the model crosses at
// these sizes, so these are where the library's broken grains are met.
inline constexpr std::array<int, 3> kAgreementBoard{22, 20, 18};
inline constexpr std::array<double, 6> kAgreementIntensities{0.5, 0.6, 0.7, 0.8, 1.0, 1.5};
inline constexpr std::array<RandomGenerator, 2> kAgreementGenerators{RandomGenerator::kLcg15,
                                                                     RandomGenerator::kPhilox};
inline constexpr std::array<int, 3> kAgreementScalings{1, 4, kKeepGrainSize};

// The samples of one intensity with at least `grainSteps` grain-steps in all,
// shared evenly between the configurations. Each intensity starts its own
// random sequence (seed), so that other grains collapse at each.
inline std::vector<Sample> agreementSamples(double intensity, std::uint32_t seed,
                                            std::int64_t grainSteps,
                                            std::array<int, 3> board = kAgreementBoard) {
  const std::int64_t grains = tetraCountOf(board[0], board[1], board[2]);
  const std::int64_t configurations =
      static_cast<std::int64_t>(kAgreementGenerators.size() * kAgreementScalings.size());
  const std::int64_t perConfiguration = (grainSteps + configurations - 1) / configurations;
  const int steps =
      static_cast<int>(std::max<std::int64_t>(1, (perConfiguration + grains - 1) / grains));
  std::vector<Sample> samples;
  for (const RandomGenerator generator : kAgreementGenerators)
    for (const int scaling : kAgreementScalings)
      samples.push_back({generator, scaling, intensity, steps, board, seed});
  return samples;
}

}  // namespace tetrastereo::agreement
