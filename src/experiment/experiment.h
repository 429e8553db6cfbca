#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <tetrastereo/board/random_source.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/experiment/section_options.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/seeds.h>

namespace tetrastereo {

enum class OutputFormat { kCsv, kReport };

// What a run of CSV results does at a step that has broken grains: end as a
// fatal condition does, or measure them as they are and go on.
enum class BrokenGrains { kStop, kCount };

// The kind of aggregate a run deforms and measures: the Kelvin packing of
// Tetras on a board, or a random tessellation in a box.
enum class Structure { kKelvin, kVoronoi, kLaguerre };

// How laguerre's spheres are packed: by collective rearrangement, the radii
// kept and the box grown where they jam (denseLognormalPacking), or by random
// sequential addition, the spheres that find no room left out.
enum class Packing { kDense, kSequential };

// The default fractions of the two packings: the dense one reaches 0.60
// with its radii kept; random sequential addition finds no room beyond
// about 0.38.
constexpr double kDensePackingFraction = 0.60;
constexpr double kSequentialPackingFraction = 0.35;

// The tessellation of a run of --structure voronoi or laguerre. The box's
// side is d (N/2)^(1/3) for N seeds, d the grain size: a mean cell volume
// of d^3/2, the Kelvin grain's, so that the unit of length is the packing's;
// laguerre's radii set it instead, the box the one that N spheres of the
// radii's law fill to the packing fraction on average.
struct TessellationOptions {
  Structure structure = Structure::kKelvin;
  std::int64_t cells = 1000;  // voronoi's seeds; laguerre's spheres on average; the file's seeds
  double radiusMean = 0.0;    // laguerre's log-normal radii, in the unit of length
  double radiusDeviation = 0.0;
  Packing packing = Packing::kDense;
  double packingFraction = kDensePackingFraction;  // sequential's default is kSequentialPackingFraction
  TessellationBox box = TessellationBox::kPeriodic;
  // --seeds: the file's name, its SHA-256 and its seeds, positions as
  // fractions of the box's side and weights in squared sides, as read.
  std::string seedsFile;
  std::string seedsSha256;
  TessellationSeeds givenSeeds;

  bool isTessellation() const { return structure != Structure::kKelvin; }
};

// A configured experiment, every option of the sweep as a typed value: what
// validate() (experiment_options.h) makes of the options a front end was
// given. The defaults are the fixed experiment's.
struct Experiment {
  int nx = 3, ny = 2, nz = 2;
  double grainSize = 5.0;
  int deformationMode = 3;
  int scalingType = 1;  // 1 to 4, or kKeepGrainSize
  GrainScalingRule scalingRule = GrainScalingRule::kMeanPull;
  std::vector<double> intensities{0.0, 0.5};
  std::vector<double> paras{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  std::uint32_t seed = 1;
  // The fixed experiment's generator and redraw at every para; validate()
  // gives a run of CSV results philox and one aggregate along the path.
  RandomGenerator generator = RandomGenerator::kLcg15;
  int replicates = 1;
  // --path: each replicate's aggregate of an intensity is made once and every
  // para deforms that one; otherwise every para draws a new one.
  bool deformationPath = false;
  // The replicates this run computes, [firstReplicate, endReplicate): all
  // of them unless a range picks a part of the experiment.
  int firstReplicate = 0;
  int endReplicate = 1;
  int threads = 1;  // the CPUs the process may run on, unless fewer are chosen
  // Row files to merge into a summary instead of running.
  std::vector<std::string> summarizeInputs;
  OutputFormat format = OutputFormat::kCsv;
  BrokenGrains brokenGrains = BrokenGrains::kStop;
  // The options of the outputs, checked by the outputs themselves.
  std::string output;    // empty: standard output
  std::string summary;   // empty: no summary
  std::string metadata;  // empty: beside --output and --summary only
  bool quiet = false;
  // Check every option and target as a run would before its start, then end
  // without creating anything.
  bool checkOnly = false;
  std::string vtkDirectory;                 // empty: no pictures of the aggregate
  std::optional<std::string> vtkStepsText;  // the paras whose steps are drawn; none: every step
  bool vtkBinary = false;
  SectionOptions sections;
  TessellationOptions tessellation;
  // The options of the experiment's values that were not given, whose
  // defaults the run used, as the metadata records them.
  std::vector<std::string> defaultsUsed;
};

}  // namespace tetrastereo
