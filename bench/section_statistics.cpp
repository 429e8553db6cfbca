// tetrastereo-section-statistics: what the sections of random planes and
// vertical sections estimate, against the exact values of each family's
// region (the bulk's for the fixed planes' windows), over many planes,
// printed as the README's tables.
//
//   tetrastereo-section-statistics [--sizes 12,16,24,32] [--planes 64]
//                                  [--replicates 16] [--threads N] [--smoke]
//
// For each board (n³ index positions, regular or perturbed at intensity 0.3
// with the philox generator, no grain scaling), mode 2 and 3 and para 1, 2
// and 4, each step is cut by K planes normal to each axis at random
// positions, each with its counting frame, and by K vertical sections
// about the deformation's axis, as tetrastereo-sweep --section-planes
// x:K,y:K,z:K --vertical-sections AXIS:K cuts it. The first table gives,
// for each step, the means of la, pa, pl_u and pl_v of replicate 0's K
// planes against the exact values (their standard errors, the largest
// |z| = |mean - exact| / SE of the twelve and how many exceed 2) and the
// bias of the means over all replicates' planes. The second sets sv_cycloid
// of the vertical sections beside 2 P_L along single axes. The third gives a
// fixed plane's counting window on the regular boards, averaged over a
// period of plane positions.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/section_output.h>
#include <tetrastereo/stereology/sampled_section.h>
#include <tetrastereo/stereology/section_sampling.h>

namespace {

using namespace tetrastereo;

// Running sums of one estimate over sections: the values and the exact
// values beside them, in the order of the sections.
struct Tally {
  double sum = 0, squares = 0, exact = 0;
  std::int64_t count = 0;
  void add(double value, double exactValue) {
    // A value that is not finite is dropped together with its exact partner, so both means run
    // over the same sections and one such section cannot turn the sums into NaN.
    if (!std::isfinite(value)) return;
    sum += value;
    squares += value * value;
    exact += exactValue;
    ++count;
  }
  // The count is converted before dividing, so an empty tally gives 0/0, a NaN, and no integer
  // division by zero.
  double mean() const { return sum / static_cast<double>(count); }
  double exactMean() const { return exact / static_cast<double>(count); }
  // The standard error of the mean.
  double error() const {
    // Sample variance from the running sums: values 1, 2 and 3 give sum 6 and squares 14, so (14 -
    // 12) / 2 = 1 and an error of sqrt(1/3), about 0.577. With nearly equal values, rounding can
    // leave the difference just below zero, hence the clamp before the root. A single value
    // divides by n - 1 = 0.
    const double n = static_cast<double>(count);
    const double variance = (squares - sum * sum / n) / (n - 1);
    return std::sqrt(std::max(variance, 0.0) / n);
  }
  double z() const { return (mean() - exactMean()) / error(); }
  // Relative to the exact mean: 1.02 against 1.00 gives 0.02, which the tables print times 100.
  double bias() const { return mean() / exactMean() - 1; }
};

struct Estimate {
  const char* name;
  double SectionValues::*value;
  double SectionValues::*exact;
};
// The order is part of the contract: the tallies are indexed by position here, and the last table
// reads 0 as la, 1 as pa, and 2 and 3 as the two P_L directions. A new row also needs
// kEstimateCount raised.
constexpr Estimate kEstimates[] = {{"la", &SectionValues::la, &SectionValues::exactLa},
                                   {"pa", &SectionValues::pa, &SectionValues::exactPa},
                                   {"pl_u", &SectionValues::plU, &SectionValues::exactPlU},
                                   {"pl_v", &SectionValues::plV, &SectionValues::exactPlV}};
constexpr int kEstimateCount = 4;

// What one step's families gave: per axis family and estimate, replicate
// 0's planes and every replicate's; the vertical sections' sv_cycloid, and
// 2 P_L along each axis from the random planes whose lines run along it.
struct StepTallies {
  // Indexed by the axis the planes are normal to, then by position in kEstimates. Replicate 0's
  // sections go into both arrays, so `all` includes what `first` holds.
  std::array<std::array<Tally, kEstimateCount>, 3> first, all;
  // Each replicate's z of each of the twelve means: their mean and spread
  // say whether the standard errors are what they claim.
  std::vector<std::array<std::array<Tally, kEstimateCount>, 3>> replicates;
  std::array<Tally, 3> naFrame;
  Tally cycloid, cycloidAll;
  std::vector<Tally> cycloidReplicates;
  std::array<Tally, 3> alongAxis;       // 2 P_L along x, y, z, replicate 0
  std::array<Tally, 3> svFromPlNormal;  // sv_from_pl of planes normal to x, y, z
  // Overwritten by each row of the step, so the last row delivered leaves its value for the second
  // table.
  double sv = 0;
};

struct Board {
  int n;
  bool perturbed;
};

std::vector<int> parseList(const char* text) {
  std::vector<int> values;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    values.push_back(static_cast<int>(std::strtol(p, &end, 10)));
    // Skips one comma. Where no comma follows, p equals end, and the test below leaves the loop
    // unless the text is finished: "12,16" gives both numbers, "12;16" only 12.
    p = *end == ',' ? end + 1 : end;
    if (end == p && *p) break;
  }
  return values;
}

void usage() {
  std::fprintf(stderr,
               "usage: tetrastereo-section-statistics [--sizes 12,16,24,32] [--planes 64] "
               "[--replicates 16] [--threads N] [--smoke]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  useThreadPool();
  std::vector<int> sizes{12, 16, 24, 32};
  int planes = 64, replicates = 16;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  for (int a = 1; a < argc; ++a) {
    const auto value = [&] {
      if (a + 1 >= argc) usage();
      return argv[++a];
    };
    if (std::strcmp(argv[a], "--sizes") == 0)
      sizes = parseList(value());
    else if (std::strcmp(argv[a], "--planes") == 0)
      planes = std::atoi(value());
    else if (std::strcmp(argv[a], "--replicates") == 0)
      replicates = std::atoi(value());
    else if (std::strcmp(argv[a], "--threads") == 0)
      threads = std::atoi(value());
    else if (std::strcmp(argv[a], "--smoke") == 0) {
      sizes = {8};
      planes = 4;
      replicates = 2;
    } else
      usage();
  }
  if (sizes.empty() || planes < 2 || replicates < 1 || threads < 1) usage();
  const std::vector<double> paras{1, 2, 4};
  const int modes[] = {2, 3};

  std::printf(
      "Random planes: K = %d normal to each axis per step, each with a counting frame "
      "of half the sampling box's cut. For replicate 0: the twelve means (la, pa, pl_u and "
      "pl_v of the planes normal to x, y and z) as z = (mean - exact) / SE, how many lie "
      "beyond 2 and the largest |z|; over %d replicates: the mean and standard deviation "
      "of all their z and the share beyond 2 (4.6%% for a normal z), and the largest bias "
      "of the twelve means of all %d planes, with its standard error; and the bias of "
      "na_frame against caliper_na\n\n",
      planes, replicates, planes * replicates);
  std::printf(
      "| board | mode | para | \\|z\\| > 2 | largest \\|z\\| | z over %d replicates | "
      "\\|z\\| > 2 over them | largest bias | na_frame bias |\n",
      replicates);
  std::printf("|---|---|---|---|---|---|---|---|---|\n");
  std::map<std::pair<int, int>, std::vector<std::pair<Board, StepTallies>>> vertical;
  for (const int n : sizes)
    for (const bool perturbed : {false, true})
      for (const int mode : modes) {
        Experiment options;
        options.nx = options.ny = options.nz = n;
        options.deformationMode = mode;
        options.paras = paras;
        options.intensities = {perturbed ? 0.3 : 0.0};
        options.scalingType = kKeepGrainSize;
        options.generator = RandomGenerator::kPhilox;
        options.replicates = options.endReplicate = replicates;
        options.threads = threads;
        const int main = mode == 2 ? 0 : 2;
        options.sections.planes.clear();
        options.sections.families = {{PlaneFamilyKind::kRandom, 0, planes},
                                     {PlaneFamilyKind::kRandom, 1, planes},
                                     {PlaneFamilyKind::kRandom, 2, planes},
                                     {PlaneFamilyKind::kVertical, main, planes}};
        std::vector<StepTallies> steps(paras.size());
        SweepListener listener;
        listener.beginIntensity = [](int, double) {};
        listener.row = [&](const SweepRow& row, const StepAggregate& aggregate) {
          const TetraBoard& board = *aggregate.board;
          StepTallies& t = steps[static_cast<std::size_t>(row.paraIndex)];
          t.sv = row.sv;
          for (const PlaneFamily& family : options.sections.families)
            forEachFamilySection(row, board, options, family, [&](const SectionRecord& record) {
              const SectionValues v = sectionValues(row, record);
              if (family.kind == PlaneFamilyKind::kVertical) {
                if (row.replicate == 0) t.cycloid.add(v.svCycloid, v.sv);
                t.cycloidAll.add(v.svCycloid, v.sv);
                if (t.cycloidReplicates.size() <= static_cast<std::size_t>(row.replicate))
                  t.cycloidReplicates.resize(static_cast<std::size_t>(row.replicate) + 1);
                t.cycloidReplicates[static_cast<std::size_t>(row.replicate)].add(v.svCycloid, v.sv);
                return;
              }
              const auto axes = inPlaneAxes(family.axis);
              if (t.replicates.size() <= static_cast<std::size_t>(row.replicate))
                t.replicates.resize(static_cast<std::size_t>(row.replicate) + 1);
              for (int e = 0; e < kEstimateCount; ++e) {
                const Estimate& estimate = kEstimates[e];
                if (row.replicate == 0)
                  t.first[family.axis][e].add(v.*estimate.value, v.*estimate.exact);
                t.all[family.axis][e].add(v.*estimate.value, v.*estimate.exact);
                t.replicates[static_cast<std::size_t>(row.replicate)][family.axis][e].add(
                    v.*estimate.value, v.*estimate.exact);
              }
              t.naFrame[family.axis].add(v.naFrame, v.caliperNa);
              if (row.replicate == 0) {
                t.alongAxis[axes[0]].add(2 * v.plU, v.sv);
                t.alongAxis[axes[1]].add(2 * v.plV, v.sv);
                t.svFromPlNormal[family.axis].add(v.svFromPl, v.sv);
              }
            });
        };
        runSweep(options, listener);
        for (std::size_t p = 0; p < paras.size(); ++p) {
          const StepTallies& t = steps[p];
          double largestZ = 0, largestBias = 0, biasError = 0;
          int beyond = 0, outside = 0;
          Tally zs, naFrame;
          for (int axis = 0; axis < 3; ++axis) {
            for (int e = 0; e < kEstimateCount; ++e) {
              const Tally& first = t.first[axis][e];
              const Tally& all = t.all[axis][e];
              largestZ = std::max(largestZ, std::abs(first.z()));
              beyond += std::abs(first.z()) > 2 ? 1 : 0;
              if (std::abs(all.bias()) >= std::abs(largestBias)) {
                largestBias = all.bias();
                biasError = all.error() / all.exactMean();
              }
              for (const auto& replicate : t.replicates) {
                zs.add(replicate[axis][e].z(), 0);
                outside += std::abs(replicate[axis][e].z()) > 2 ? 1 : 0;
              }
            }
            if (std::abs(t.naFrame[axis].bias()) >= std::abs(naFrame.sum)) {
              naFrame.sum = t.naFrame[axis].bias();
              naFrame.exact = t.naFrame[axis].error() / t.naFrame[axis].exactMean();
            }
          }
          const double zMean = zs.mean(),
                       zSpread = zs.error() * std::sqrt(static_cast<double>(zs.count));
          std::printf(
              "| %d³ %s | %d | %g | %d of 12 | %.2f | %+.2f ± %.2f | %.1f%% | "
              "%+.2f%% ± %.2f%% | %+.2f%% ± %.2f%% |\n",
              n, perturbed ? "perturbed" : "regular", mode, paras[p], beyond, largestZ, zMean,
              zSpread, 100.0 * outside / static_cast<double>(zs.count), 100 * largestBias,
              100 * biasError, 100 * naFrame.sum, 100 * naFrame.exact);
        }
        for (std::size_t p = 0; p < paras.size(); ++p)
          vertical[{mode, static_cast<int>(p)}].push_back({{n, perturbed}, steps[p]});
        std::fflush(stdout);
      }

  std::printf(
      "\nVertical sections: K = %d about the deformation's axis (x in mode 2, z in mode "
      "3), against the bulk's sv: replicate 0's mean ± SE of sv_cycloid and its z, the "
      "replicates whose z lies beyond 2, the bias of the mean over all %d; beside them, from the "
      "same replicate's random "
      "planes, 2 P_L of the test lines along the axis and across it, and sv_from_pl of "
      "the planes normal to the axis (mean ± SE, and the difference from sv)\n\n",
      planes, replicates);
  std::printf(
      "| board | mode | para | sv | sv_cycloid | z | \\|z\\| > 2 over %d replicates | bias "
      "over them | 2 P_L along the axis | 2 P_L across it | sv_from_pl, planes normal to "
      "the axis |\n",
      replicates);
  std::printf("|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const int mode : modes)
    for (std::size_t p = 0; p < paras.size(); ++p)
      for (const auto& [board, t] : vertical[{mode, static_cast<int>(p)}]) {
        const int main = mode == 2 ? 0 : 2, across = mode == 2 ? 1 : 0;
        const auto cell = [](const Tally& tally) {
          char text[96];
          std::snprintf(text, sizeof text, "%.4f ± %.4f (%+.1f%%)", tally.mean(), tally.error(),
                        100 * tally.bias());
          return std::string(text);
        };
        int outside = 0;
        for (const Tally& replicate : t.cycloidReplicates)
          outside += std::abs(replicate.z()) > 2 ? 1 : 0;
        std::printf(
            "| %d³ %s | %d | %g | %.4f | %.4f ± %.4f | %+.2f | %d | %+.2f%% ± %.2f%% | %s "
            "| %s | %s |\n",
            board.n, board.perturbed ? "perturbed" : "regular", mode, paras[p], t.sv,
            t.cycloid.mean(), t.cycloid.error(), t.cycloid.z(), outside, 100 * t.cycloidAll.bias(),
            100 * t.cycloidAll.error() / t.cycloidAll.exactMean(), cell(t.alongAxis[main]).c_str(),
            cell(t.alongAxis[across]).c_str(), cell(t.svFromPlNormal[main]).c_str());
      }

  std::printf(
      "\nThe counting window of fixed planes (the largest rectangle about the middle of "
      "each cut) on the regular boards, unstrained: la, pa and P_L averaged over planes "
      "normal to x, y and z at the middles of eight equal parts of a period d/2 about "
      "the board's middle, against the bulk's exact values; beside them the random "
      "planes' frames, from the first table's means over all replicates\n\n");
  std::printf(
      "| board | window la | window pa | window P_L | frames la | frames pa | frames "
      "P_L |\n|---|---|---|---|---|---|---|\n");
  for (const int n : sizes) {
    TetraBoard board(n, n, n, 5.0, BoardSetup{nullptr});
    board.setThreadCount(threads);
    board.generateLattice();
    board.applyStrain();
    const double d = 5.0, la = (1 + 3 * std::sqrt(2.0)) / (2 * d), pa = 4 / (d * d),
                 pl = 7 / (4 * d);
    Tally windowLa, windowPa, windowPl;
    for (int axis = 0; axis < 3; ++axis)
      for (int q = 0; q < 8; ++q) {
        const double position = (n + 1 + 2.0 * (q + 0.5) / 8) * d / 4;
        const SampledSection s = measureInWindow(board, {axis, position}, 0.0);
        const SectionCounts& c = s.measured.counts;
        const double area = s.measured.window.area();
        windowLa.add(c.traceLength / area, la);
        windowPa.add(static_cast<double>(c.triplePoints) / area, pa);
        windowPl.add(static_cast<double>(c.intersections[0] + c.intersections[1]) /
                         (c.lineLength[0] + c.lineLength[1]),
                     pl);
      }
    const auto frames = [&](int e) {
      double sum = 0;
      for (const auto& [board, t] : vertical[{2, 0}])
        if (board.n == n && !board.perturbed)
          for (int axis = 0; axis < 3; ++axis) sum += t.all[axis][e].bias() / 3;
      return sum;
    };
    std::printf("| %d³ | %+.1f%% | %+.1f%% | %+.1f%% | %+.2f%% | %+.2f%% | %+.2f%% |\n", n,
                100 * windowLa.bias(), 100 * windowPa.bias(), 100 * windowPl.bias(),
                100 * frames(0), 100 * frames(1), 100 * (frames(2) + frames(3)) / 2);
  }
  return 0;
}
