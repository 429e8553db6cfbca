// tetrastereo-section-validation: whether the families' estimates and their
// standard errors are what the summary says, on configurations of their own.
//
//   tetrastereo-section-validation [--replicates 64] [--planes 32] [--only N]
//                                  [--threads N] [--smoke]
//
// 1. Cycloids under shear: mode 4 at shear 1 and 2, vertical sections about
//    x, y and z, 18³ at intensity 0.3 with the philox generator, without
//    grain scaling and with law 1, 12 replicates of 32 planes: the mean of
//    sv_cycloid over all planes against the region's Sv and the bulk's sv,
//    with the replicates' standard error.
// 2. Three configurations, each unlike the tests' and the README's in
//    board, mode, intensity, scaling law and seed, 64 replicates of 32
//    planes per family (x, y and z, and vertical sections about the
//    deformation's axis): for la, pa, pl_u, pl_v, na_frame and sv_cycloid,
//    each replicate's family mean as z = (mean - exact) / SE against the
//    summary's own exact value and error, pooled over the families and
//    steps: the mean and standard deviation of z, the share beyond 2 (4.6%
//    for a normal z) and the bias of the pooled mean; and the same with the
//    standard error that sections_replicates.csv gives, the replicates'
//    scatter of mean - exact, taken without the replicate itself.
// 3. Every estimate of the summary that has an exact value, the same way:
//    the pooled z mean of each over the three configurations.
// --planes sets the planes per family of the second and third checks, --only N
// runs the second on configuration N (1 to 3) alone; --smoke runs each once on tiny
// boards with few planes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/experiment/experiment.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/outputs/section_output.h>

namespace {

using namespace tetrastereo;

// The z of many family means: their count, sum and squares, those beyond
// 2, and the pooled values against the pooled exact ones for the bias.
struct Pool {
  double sum = 0, squares = 0, values = 0, exact = 0;
  std::int64_t count = 0, beyond = 0;
  void add(const FamilyEstimate& e) {
    if (!e.exact || !std::isfinite(e.value) || !(e.error > 0)) return;
    const double z = (e.value - *e.exact) / e.error;
    sum += z;
    squares += z * z;
    values += e.value;
    exact += *e.exact;
    ++count;
    beyond += std::abs(z) > 2 ? 1 : 0;
  }
  double mean() const { return sum / static_cast<double>(count); }
  double spread() const {
    const double n = static_cast<double>(count);
    return std::sqrt(std::max(0.0, (squares - sum * sum / n) / (n - 1)));
  }
  double share() const { return static_cast<double>(beyond) / static_cast<double>(count); }
  double bias() const { return values / exact - 1; }
};

struct Configuration {
  const char* name;
  int n, mode;
  double intensity;
  int scaling;  // kKeepGrainSize for none
  std::uint32_t seed;
  std::vector<double> paras;
};

Experiment experimentOf(const Configuration& c, int replicates, int threads) {
  Experiment options;
  options.nx = options.ny = options.nz = c.n;
  options.deformationMode = c.mode;
  options.paras = c.paras;
  options.intensities = {c.intensity};
  options.scalingType = c.scaling;
  options.generator = RandomGenerator::kPhilox;
  options.seed = c.seed;
  options.replicates = options.endReplicate = replicates;
  options.threads = threads;
  options.sections.planes.clear();
  options.sections.lengthUnit = kLengthUnits[1];
  return options;
}

// Each family of each step of the run: its sections' values.
template <typename Visit>
void forEachFamily(const Experiment& options, Visit visit) {
  SweepListener listener;
  listener.beginIntensity = [](int, double) {};
  listener.row = [&](const SweepRow& row, const StepAggregate& aggregate) {
    const TetraBoard& board = *aggregate.board;
    for (const PlaneFamily& family : options.sections.families) {
      std::vector<SectionValues> values;
      forEachFamilySection(row, board, options, family, [&](const SectionRecord& record) {
        values.push_back(sectionValues(row, record));
      });
      visit(row, family, values);
    }
  };
  runSweep(options, listener);
}

const FamilyEstimate& estimateNamed(const std::vector<FamilyEstimate>& all, const char* name) {
  return *std::find_if(all.begin(), all.end(), [&](const FamilyEstimate& e) {
    return std::strcmp(e.name, name) == 0;
  });
}

void usage() {
  std::fprintf(stderr,
               "usage: tetrastereo-section-validation [--replicates 64] [--planes 32] "
               "[--only N] [--threads N] [--smoke]\n");
  std::exit(2);
}

}  // namespace

int main(int argc, char** argv) {
  useThreadPool();
  int replicates = 64;
  int threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  bool smoke = false;
  int planes = 32, only = 0;
  for (int a = 1; a < argc; ++a) {
    const auto value = [&] {
      if (a + 1 >= argc) usage();
      return argv[++a];
    };
    if (std::strcmp(argv[a], "--replicates") == 0)
      replicates = std::atoi(value());
    else if (std::strcmp(argv[a], "--planes") == 0)
      planes = std::atoi(value());
    else if (std::strcmp(argv[a], "--only") == 0)
      only = std::atoi(value());
    else if (std::strcmp(argv[a], "--threads") == 0)
      threads = std::atoi(value());
    else if (std::strcmp(argv[a], "--smoke") == 0)
      smoke = true;
    else
      usage();
  }
  if (replicates < 2 || threads < 1 || planes < 2 || only < 0 || only > 3) usage();
  const int shearPlanes = smoke ? 4 : 128, shearReplicates = smoke ? 2 : 12;
  if (smoke) {
    replicates = 2;
    planes = 4;
  }

  std::printf(
      "Cycloids under shear (mode 4), %d³ at intensity 0.3, philox, %d replicates of %d "
      "vertical sections: the mean of sv_cycloid over all planes, its standard error from the "
      "replicates' means, against the region's exact Sv and the bulk's sv\n\n",
      smoke ? 10 : 18, shearReplicates, shearPlanes);
  std::printf(
      "| scaling | shear | axis | region Sv | bulk sv | sv_cycloid | against the region | "
      "against the bulk |\n|---|---|---|---|---|---|---|---|\n");
  // Each cell with a seed of its own: the planes' streams are keyed by the
  // step's places in the run, not by the board, and would repeat otherwise.
  std::uint32_t seed = 100;
  for (const int scaling : {kKeepGrainSize, 1})
    for (const double shear : {1.0, 2.0})
      for (int axis = 0; axis < 3; ++axis) {
        if (only > 0) break;
        Experiment options =
            experimentOf({"", smoke ? 10 : 18, 4, 0.3, scaling, ++seed, {shear}},
                         shearReplicates, threads);
        options.sections.families = {{PlaneFamilyKind::kVertical, axis, shearPlanes}};
        std::vector<double> means(static_cast<std::size_t>(shearReplicates));
        double region = 0, bulk = 0;
        forEachFamily(options, [&](const SweepRow& row, const PlaneFamily&,
                                   const std::vector<SectionValues>& values) {
          const FamilyEstimate e = estimateNamed(familyEstimates(values, {}), "sv_cycloid");
          means[static_cast<std::size_t>(row.replicate)] = e.value;
          region += *e.exact / shearReplicates;
          bulk += row.sv / shearReplicates;
        });
        double sum = 0, squares = 0;
        for (const double m : means) sum += m;
        const double mean = sum / shearReplicates;
        for (const double m : means) squares += (m - mean) * (m - mean);
        const double error = std::sqrt(squares / (shearReplicates - 1) / shearReplicates);
        std::printf(
            "| %s | %g | %c | %.4f | %.4f | %.4f ± %.4f | %+.2f%% (%+.1f SE) | %+.2f%% (%+.1f "
            "SE) |\n",
            scaling == kKeepGrainSize ? "none" : "law 1", shear, kAxisNames[axis], region, bulk,
            mean, error, 100 * (mean / region - 1), (mean - region) / error,
            100 * (mean / bulk - 1), (mean - bulk) / error);
        std::fflush(stdout);
      }

  const std::vector<Configuration> configurations =
      smoke ? std::vector<Configuration>{{"8³, mode 2, 0.4, law 4", 8, 2, 0.4, 4, 5, {1.5}}}
            : std::vector<Configuration>{
                  {"20³, mode 2, intensity 0.45, law 4, seed 11", 20, 2, 0.45, 4, 11, {1, 2.2}},
                  {"22³, mode 4, intensity 0.35, no scaling, seed 23", 22, 4, 0.35,
                   kKeepGrainSize, 23, {0.6, 1.7}},
                  {"17³, mode 3, intensity 0.55, law 1, seed 37", 17, 3, 0.55, 1, 37, {1.3, 3}}};
  const char* checked[] = {"la", "pa", "pl_u", "pl_v", "na_frame", "sv_cycloid"};
  std::printf(
      "\nThe families' means against their exact values, %d replicates of %d planes per "
      "family (x, y, z and vertical sections about the deformation's axis) at each step: z = "
      "(mean - exact) / SE pooled over the families and steps\n\n"
      "| configuration | estimate | z mean | z sd | beyond 2 | bias | z sd, replicates' SE | "
      "beyond 2 |\n|---|---|---|---|---|---|---|---|\n",
      replicates, planes);
  std::map<std::string, Pool> everything;
  std::vector<std::string> order;
  for (std::size_t k = 0; k < configurations.size(); ++k) {
    if (only > 0 && static_cast<std::size_t>(only) != k + 1) continue;
    const Configuration& c = configurations[k];
    Experiment options = experimentOf(c, replicates, threads);
    const int main = c.mode == 3 ? 2 : 0;
    options.sections.families = {{PlaneFamilyKind::kRandom, 0, planes},
                                 {PlaneFamilyKind::kRandom, 1, planes},
                                 {PlaneFamilyKind::kRandom, 2, planes},
                                 {PlaneFamilyKind::kVertical, main, planes}};
    std::map<std::string, Pool> pools;
    // Each step's and family's differences mean - exact, by estimate.
    std::map<std::pair<std::string, std::array<int, 2>>, std::vector<double>> differences;
    forEachFamily(options, [&](const SweepRow& row, const PlaneFamily& family,
                               const std::vector<SectionValues>& values) {
      const int slot = static_cast<int>(3 * static_cast<int>(family.kind) + family.axis);
      for (const FamilyEstimate& e : familyEstimates(values, options.sections.lengthUnit)) {
        if (std::find(order.begin(), order.end(), e.name) == order.end()) order.push_back(e.name);
        pools[e.name].add(e);
        everything[e.name].add(e);
        if (e.exact && std::isfinite(e.value))
          differences[{e.name, {row.paraIndex, slot}}].push_back(e.value - *e.exact);
      }
    });
    // z of each replicate's difference over the scatter of the others'.
    std::map<std::string, Pool> crossed;
    for (const auto& [key, found] : differences) {
      const double n = static_cast<double>(found.size());
      double sum = 0, squares = 0;
      for (const double d : found) {
        sum += d;
        squares += d * d;
      }
      for (const double d : found) {
        const double m = (sum - d) / (n - 1);
        const double spread =
            std::sqrt(std::max(0.0, (squares - d * d - (n - 1) * m * m) / (n - 2)));
        crossed[key.first].add({key.first.c_str(), d, spread, 1, 0.0, std::nullopt});
      }
    }
    for (const char* name : checked) {
      const Pool& p = pools[name];
      const Pool& q = crossed[name];
      std::printf("| %s | %s | %+.3f | %.3f | %.1f%% | %+.2f%% | %.3f | %.1f%% |\n", c.name, name,
                  p.mean(), p.spread(), 100 * p.share(), 100 * p.bias(), q.spread(),
                  100 * q.share());
    }
    std::fflush(stdout);
  }
  std::printf(
      "\nEvery estimate of the summary with an exact value, pooled over the three "
      "configurations\n\n| estimate | family means | z mean | z sd | beyond 2 | bias |\n"
      "|---|---|---|---|---|---|\n");
  for (const std::string& name : order) {
    const Pool& p = everything[name];
    if (p.count == 0) continue;
    std::printf("| %s | %lld | %+.3f | %.3f | %.1f%% | %+.2f%% |\n", name.c_str(),
                static_cast<long long>(p.count), p.mean(), p.spread(), 100 * p.share(),
                100 * p.bias());
  }
  return 0;
}
