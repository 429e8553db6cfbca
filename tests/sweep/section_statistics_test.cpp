// What random planes and vertical sections estimate, against the exact
// densities of the bulk: a smaller version of the tables that
// tetrastereo-section-statistics prints for the README.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/section_output.h>
#include <tetrastereo/stereology/sampled_section.h>
#include <tetrastereo/stereology/section_sampling.h>

namespace tetrastereo {
namespace {

// The mean of estimates over sections against the mean of their exact
// values, with the standard error of the mean.
struct Tally {
  double sum = 0, squares = 0, exact = 0;
  int count = 0;
  void add(double value, double exactValue) {
    sum += value;
    squares += value * value;
    exact += exactValue;
    ++count;
  }
  double mean() const { return sum / count; }
  double error() const { return std::sqrt((squares - sum * sum / count) / (count - 1) / count); }
  double z() const { return (mean() - exact / count) / error(); }
  double bias() const { return mean() / (exact / count) - 1; }
};

constexpr int kPlanes = 64, kReplicates = 12;

Experiment boardOf(int n, double intensity, int mode, std::vector<double> paras) {
  Experiment options;
  options.nx = options.ny = options.nz = n;
  options.deformationMode = mode;
  options.paras = std::move(paras);
  options.intensities = {intensity};
  options.scalingType = kKeepGrainSize;
  options.generator = RandomGenerator::kPhilox;
  options.replicates = options.endReplicate = kReplicates;
  options.threads = 4;
  options.sections.planes.clear();
  return options;
}

// On 12³ boards, regular and perturbed, stretched along z by 1 and 4, the
// means of la, pa, pl_u and pl_v of 64 random planes normal to each axis
// lie within 3.5 standard errors of the bulk's exact values, and so do
// those of all replicates' planes, whose bias is within 1.5%.
TEST(SectionStatistics, RandomPlanesEstimateTheBulksDensities) {
  useThreadPool();
  for (const double intensity : {0.0, 0.3}) {
    Experiment options = boardOf(12, intensity, 3, {1, 4});
    for (int axis = 0; axis < 3; ++axis)
      options.sections.families.push_back({PlaneFamilyKind::kRandom, axis, kPlanes});
    // [para][axis][estimate], replicate 0's and all.
    std::array<std::array<std::array<Tally, 4>, 3>, 2> first{}, all{};
    SweepListener listener{
        [](int, double) {},
        [&](const SweepRow& row, const StepAggregate& aggregate) {
          const TetraBoard& board = *aggregate.board;
          for (const PlaneFamily& family : options.sections.families)
            forEachFamilySection(row, board, options, family, [&](const SectionRecord& r) {
              const SectionValues v = sectionValues(row, r);
              const double values[] = {v.la, v.pa, v.plU, v.plV};
              const double exact[] = {v.exactLa, v.exactPa, v.exactPlU, v.exactPlV};
              for (int e = 0; e < 4; ++e) {
                if (row.replicate == 0)
                  first[row.paraIndex][family.axis][e].add(values[e], exact[e]);
                all[row.paraIndex][family.axis][e].add(values[e], exact[e]);
              }
            });
        },
        {}};
    runSweep(options, listener);
    const char* names[] = {"la", "pa", "pl_u", "pl_v"};
    for (int p = 0; p < 2; ++p)
      for (int axis = 0; axis < 3; ++axis)
        for (int e = 0; e < 4; ++e) {
          const std::string where = "intensity " + std::to_string(intensity) + " para " +
                                    std::to_string(p == 0 ? 1 : 4) + " axis " +
                                    std::to_string(axis) + " " + names[e];
          EXPECT_LT(std::abs(first[p][axis][e].z()), 3.5) << where;
          EXPECT_LT(std::abs(all[p][axis][e].z()), 3.5) << where;
          EXPECT_LT(std::abs(all[p][axis][e].bias()), 0.015) << where;
        }
  }
}

// sv_cycloid of vertical sections about the stretch's axis, under stretches
// by 4 along x and along z, against the bulk's sv; 2 P_L of the test lines
// along that axis misses it by more than half.
TEST(SectionStatistics, CycloidsOnVerticalSectionsEstimateSv) {
  useThreadPool();
  for (const int mode : {2, 3}) {
    const int axis = mode == 2 ? 0 : 2;
    Experiment options = boardOf(12, 0.3, mode, {4});
    options.sections.families = {{PlaneFamilyKind::kVertical, axis, kPlanes},
                                 {PlaneFamilyKind::kRandom, (axis + 1) % 3, kPlanes}};
    Tally cycloid, along;
    SweepListener listener{[](int, double) {},
                           [&](const SweepRow& row, const StepAggregate& aggregate) {
                             const TetraBoard& board = *aggregate.board;
                             forEachFamilySection(row, board, options, options.sections.families[0],
                                                  [&](const SectionRecord& r) {
                                                    const SectionValues v = sectionValues(row, r);
                                                    ASSERT_GT(r.sampled.arcs.count(), 100);
                                                    cycloid.add(v.svCycloid, v.sv);
                                                  });
                             if (row.replicate > 0) return;
                             forEachFamilySection(row, board, options, options.sections.families[1],
                                                  [&](const SectionRecord& r) {
                                                    const SectionValues v = sectionValues(row, r);
                                                    // The lines along u or v that run along the
                                                    // axis.
                                                    const auto in = inPlaneAxes((axis + 1) % 3);
                                                    along.add(2 * (in[0] == axis ? v.plU : v.plV),
                                                              v.sv);
                                                  });
                           },
                           {}};
    runSweep(options, listener);
    EXPECT_LT(std::abs(cycloid.z()), 3.5) << mode;
    EXPECT_LT(std::abs(cycloid.bias()), 0.015) << mode;
    EXPECT_LT(along.bias(), -0.5) << mode;
  }
}

// The frame placed uniformly across the box's cut, at a plane uniform
// across it, without regard to the packing's period: on the regular 12³
// board the frames' triple points then fall short of P_A = 4/d² by far
// more than their standard error, as the periodic points' phase with the
// frame's range has it; placed as the families place it, they do not.
TEST(SectionStatistics, FramesThatIgnoreThePeriodAreBiased) {
  useThreadPool();
  TetraBoard board(12, 12, 12, 5.0, BoardSetup{nullptr});
  board.setThreadCount(4);
  board.generateLattice();
  board.applyStrain();
  const SamplingBox box = bulkSamplingBox(12, 12, 12, 5.0, 0.0, false);
  const double side = box.high.x - box.low.x, width = side / 2;
  const PlaneFamily family{PlaneFamilyKind::kRandom, 2, 4096};
  Tally blind, periodic;
  for (int n = 0; n < family.count; ++n) {
    SectionStream stream({9, n, 0, 0}, family, 0);
    const double z = box.low.z + stream.next() * side;
    const double u0 = box.low.x + stream.next() * (side - width);
    const double v0 = box.low.y + stream.next() * (side - width);
    const SampledPlane placed{{2, z}, {u0, v0, u0 + width, v0 + width}, 1};
    const SampledSection a = measureInFrame(board, placed, 0.0, false);
    blind.add(static_cast<double>(a.measured.counts.triplePoints) / a.measured.window.area(),
              4.0 / 25);
    const SampledSection b = measureInFrame(
        board, samplePlane(family, n, {9, 0, 0, 0}, box, kIdentityStrain, 5.0, {0.5, 0, 0}), 0.0,
        false);
    periodic.add(static_cast<double>(b.measured.counts.triplePoints) / b.measured.window.area(),
                 4.0 / 25);
  }
  EXPECT_LT(blind.bias(), -0.01) << blind.bias();
  EXPECT_GT(std::abs(blind.z()), 5) << blind.z();
  EXPECT_LT(std::abs(periodic.z()), 3.5) << periodic.z();
  EXPECT_LT(std::abs(periodic.bias()), 0.01) << periodic.bias();
}

}  // namespace
}  // namespace tetrastereo
