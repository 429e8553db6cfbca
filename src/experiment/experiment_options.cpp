/*
 * Turns the option texts a front end was given into a checked Experiment, or into the message of
 * the first refusal. The table kOptions ties each option to its help text and its reader;
 * validate() runs the readers in table order, then the checks that need several options at once.
 * Readers and checks report by throwing BadOption, which validate() catches and returns as text.
 * The checks build on one another: the seeds file sets the cell count, which with the grain or the
 * radii sets the box's side, on which the coordinate bound depends. The memory check comes last,
 * on the finished values.
 */
#include <tetrastereo/experiment/experiment_options.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <string_view>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/memory_allowance.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/driver/step_pipeline.h>
#include <tetrastereo/experiment/refusal.h>
#include <tetrastereo/experiment/row_columns.h>
#include <tetrastereo/experiment/section_options.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/measures/aggregate_measures.h>

namespace tetrastereo {
namespace {

// paraRange() refuses a step count that is not below this, so k runs from 0 to at most 999999 and
// a range yields at most a million values. The same bound keeps the count well inside int, which
// the cast in its loop relies on.
constexpr std::size_t kMostParaValues = 1000000;
// The peak of a tessellation run a cell: the parallel build's triangulation
// with its images (3 784 bytes a cell at 10^6 cells, the README's
// measurement), then the complex and a step's measures beside it.
constexpr std::uint64_t kTessellationBytesPerCell = 4608;
// Bounds the number as typed; the count a run uses is capped again at the CPUs available. The
// refusal in parseThreads() and the help text of --threads spell this value out, so the three
// change together.
constexpr int kMostThreads = 4096;

// Empty parts are kept: "1,,2" gives three parts and an empty text gives one. The list readers
// count on this, since an empty part then fails to parse and the whole list is refused. The parts
// are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find(separator, start)) != std::string_view::npos;
       start = end + 1)
    parts.push_back(text.substr(start, end - start));
  // The tail after the last separator is added even when it is empty, so "1,2," has three parts
  // and a trailing comma is refused instead of passing unnoticed.
  parts.push_back(text.substr(start));
  return parts;
}

// The number must take up the whole text: from_chars stops at the first character it can't use, so
// "3x" parses to 3 but ends early and gives nothing. It also ignores the locale and takes no
// leading blank or plus sign. A value beyond the type's range, such as 1e999 for a double, comes
// back as an error and gives nothing either.
template <typename Number>
std::optional<Number> parseNumber(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// from_chars reads "inf" and "nan" as doubles, so finiteness needs its own test. With it done
// here, the readers can compare with plain < and > without a not-a-number slipping past their
// bounds.
std::optional<double> parseFinite(std::string_view text) {
  const auto value = parseNumber<double>(text);
  if (!value || !std::isfinite(*value)) return std::nullopt;
  return value;
}

// Builds the refusal and leaves the throw to the caller. The arguments are the option's name, the
// value as the user gave it and a phrase for what would have been accepted.
BadOption bad(const char* option, const std::string& value, const std::string& accepted) {
  return badOption(option, value, accepted);
}

// Nothing is stored until all three sizes have passed. With the wrong number of parts the sizes
// stay unset, and the count is tested first, so the comparisons below dereference only sizes that
// were read.
void parseBoard(const std::string& text, Experiment& options) {
  const auto parts = split(text, ',');
  std::optional<int> sizes[3];
  if (parts.size() == 3)
    for (int axis = 0; axis < 3; ++axis) sizes[axis] = parseNumber<int>(parts[axis]);
  if (parts.size() != 3 || !sizes[0] || !sizes[1] || !sizes[2] || *sizes[0] < 1 ||
      *sizes[1] < 1 || *sizes[2] < 1)
    throw bad("--board", text, "three whole numbers NX,NY,NZ, each at least 1");
  options.nx = *sizes[0];
  options.ny = *sizes[1];
  options.nz = *sizes[2];
}

// Only the floor is checked here. The largest grain depends on the board or the number of cells,
// which may not have been read yet, so checkRepresentable() sets the upper bound afterwards.
void parseGrain(const std::string& text, Experiment& options) {
  const auto grain = parseFinite(text);
  if (!grain || *grain < 1e-10) throw bad("--grain", text, "a finite number of at least 1e-10");
  options.grainSize = *grain;
}

// Which values of para are allowed depends on the mode, but the two are read independently;
// checkParasForMode() brings them together once both are known.
void parseMode(const std::string& text, Experiment& options) {
  const auto mode = parseNumber<int>(text);
  if (!mode || *mode < 1 || *mode > 5) throw bad("--mode", text, "a whole number from 1 to 5");
  options.deformationMode = *mode;
}

// The text is parsed as a number before it is compared with "none"; for that word the parse simply
// gives nothing, and the first branch takes it. A number outside 1 to 4 falls through to the
// refusal.
void parseScaling(const std::string& text, Experiment& options) {
  const auto type = parseNumber<int>(text);
  if (text == "none")
    options.scalingType = kKeepGrainSize;
  else if (type && *type >= 1 && *type <= 4)
    options.scalingType = *type;
  else
    throw bad("--scaling", text, "1, 2, 3, 4 or none");
}

// The rule stored here stands for CSV results. For a report validate() refuses an explicit "mean"
// and sets the walk order itself, because the default in Experiment is the mean pull.
void parseScalingRule(const std::string& text, Experiment& options) {
  if (text == "mean")
    options.scalingRule = GrainScalingRule::kMeanPull;
  else if (text == "walk")
    options.scalingRule = GrainScalingRule::kWalkOrder;
  else
    throw bad("--scaling-rule", text, "mean or walk");
}

// Every step of a sweep is named by its intensity and para in the rows, the
// summary and the picture files, so a list may not name one twice.
bool hasRepeats(std::vector<double> values) {
  // The list is a copy, so sorting it leaves the order of the caller's sweep alone. Once sorted,
  // equal values are neighbours and one pass finds them. The comparison is between doubles, not
  // texts: "0.5,0.50" is a repeat, and so is "0,-0". The values must be finite, as a not-a-number
  // has no place in the sort order.
  std::sort(values.begin(), values.end());
  return std::adjacent_find(values.begin(), values.end()) != values.end();
}

void parseIntensities(const std::string& text, Experiment& options) {
  // The defaults go first, otherwise the given values would be added behind 0 and 0.5. The list
  // can't end up empty, because split() returns at least one part and an empty part is refused.
  options.intensities.clear();
  for (const auto part : split(text, ',')) {
    const auto intensity = parseFinite(part);
    if (!intensity || *intensity < -1 || *intensity > 1)
      throw bad("--intensities", text, "comma-separated numbers within -1 and 1");
    options.intensities.push_back(*intensity);
  }
  if (hasRepeats(options.intensities)) throw bad("--intensities", text, "distinct values");
}

// FROM:TO:STEP gives FROM + k × STEP up to TO, each value from one product
// and one sum, so that no error accumulates along the sweep.
std::vector<double> paraRange(const std::string& text) {
  // A range has exactly two colons. The parts are indexed only after their count is checked, and
  // FROM equal to TO is allowed and gives a single value.
  const auto parts = split(text, ':');
  const char* accepted = "FROM:TO:STEP with FROM <= TO and STEP > 0, or a comma-separated list";
  if (parts.size() != 3) throw bad("--para", text, accepted);
  const auto from = parseFinite(parts[0]), to = parseFinite(parts[1]), step = parseFinite(parts[2]);
  if (!from || !to || !step || *step <= 0 || *from > *to) throw bad("--para", text, accepted);
  // The small addend, a billionth of a step, makes up for rounding in the quotient. For 0:0.3:0.1
  // the division gives 2.9999999999999996, which would floor to 2 and lose the end point; with the
  // addend it floors to 3, and k = 0 to 3 gives four values. The last one may therefore lie above
  // TO by a rounding error, here 0.30000000000000004.
  const double steps = std::floor((*to - *from) / *step + 1e-9);
  // TO - FROM, or its quotient by a tiny STEP, can overflow to infinity, which fails this test as
  // well. The cast to int below is defined only because of that, so the test has to stay ahead of
  // it.
  if (!(steps < kMostParaValues)) throw bad("--para", text, "at most a million values");
  std::vector<double> values;
  for (int k = 0; k <= static_cast<int>(steps); ++k) values.push_back(*from + k * *step);
  // A STEP smaller than the spacing of doubles near FROM is lost in the sum. From 1e16, where
  // doubles lie 2 apart, a STEP of 1 gives 1e16 for both k = 0 and k = 1, and two steps would
  // carry the same name.
  if (hasRepeats(values))
    throw bad("--para", text, "a STEP large enough that neighbouring values differ as doubles");
  return values;
}

// A colon anywhere selects the range form, so a mixture such as "1,2:3" goes to paraRange() and is
// refused there. Signs and zeros pass at this point, since mode 4 accepts them.
void parseParas(const std::string& text, Experiment& options) {
  if (text.find(':') != std::string::npos) {
    options.paras = paraRange(text);
    return;
  }
  options.paras.clear();
  for (const auto part : split(text, ',')) {
    const auto para = parseFinite(part);
    if (!para) throw bad("--para", text, "comma-separated numbers, or FROM:TO:STEP");
    options.paras.push_back(*para);
  }
  if (hasRepeats(options.paras)) throw bad("--para", text, "distinct values");
}

// The sweep's counts are 64-bit; what bounds a run is the memory it holds,
// checked once every option is known: the board's (with the board of the
// regular Tetra, which the runner builds beside it), the outputs' and the
// threads' stacks and arenas. The largest part names the option refused.
void checkMemory(const Experiment& options, const GivenOptions& given,
                 const OutputsMemory& outputsMemory) {
  // Runs after the checks that can still change the sizes: the cell count may come from a seeds
  // file, and the thread count has been capped by then. A run holds either a tessellation or a
  // board, so one of the two estimates enters the sum, never both.
  const bool tessellation = options.tessellation.isTessellation();
  const std::uint64_t board =
      addBytes(tessellation ? tessellationMemory(options)
                            : boardMemory(options.nx, options.ny, options.nz),
               boardMemory(1, 1, 1));
  std::uint64_t outputs = 0;
  const MemoryPart* largestPart = nullptr;
  // A front end without outputs passes an empty function, and then the aggregate and the threads
  // alone are counted. The vector is kept under a name because largestPart points into it until
  // the refusal is written.
  const std::vector<MemoryPart> parts =
      outputsMemory ? outputsMemory(options) : std::vector<MemoryPart>{};
  // Each part adds to the sum, but only a part that names an option can be blamed for it. Where
  // two such parts are equally large, the later one is named.
  for (const MemoryPart& part : parts) {
    outputs = addBytes(outputs, part.bytes);
    if (part.option && (!largestPart || part.bytes >= largestPart->bytes)) largestPart = &part;
  }
  const std::optional<std::string> shortfall = memoryShortfall(
      addBytes(board, outputs), threadsMemory(options.threads, workerStackBytes()));
  if (!shortfall) return;
  // An output is blamed only when it alone outweighs the aggregate; in a tie the board or the
  // cells are named instead. Asking for less of the largest item is what helps the user most
  // directly.
  if (largestPart && board < largestPart->bytes)
    throw bad(largestPart->option, givenText(given, largestPart->option),
              "a run that fits in memory; " + *shortfall);
  // The number of cells comes from the seeds file or from --cells. If neither was given, the
  // default count is printed, so that the message still shows the value that was too large.
  if (tessellation) {
    const char* sized = isGiven(given, "--seeds") ? "--seeds" : "--cells";
    throw bad(sized, isGiven(given, sized) ? givenText(given, sized) : std::to_string(options.tessellation.cells),
              "a tessellation that fits in memory, about " +
                  std::to_string(kTessellationBytesPerCell) + " bytes a cell; " + *shortfall);
  }
  // The sizes are put together from the parsed values and not from the given text, because the
  // board may be the default one, for which there is no text.
  throw bad("--board",
            std::to_string(options.nx) + "," + std::to_string(options.ny) + "," +
                std::to_string(options.nz),
            "a run that fits in memory; " + *shortfall);
}

// Modes 1, 2, 3 and 5 divide by para and take its logarithm; modes 1 to 3
// also refuse a value that is zero in single precision.
void checkParasForMode(const std::string& text, const Experiment& options) {
  // Shear puts para off the diagonal, so zero and negative values are valid there. In the other
  // modes 1e-46 is an example of the second test: it is above 0 as a double but rounds to 0 as a
  // float, while 1e-45 rounds to the smallest positive float and passes.
  if (options.deformationMode == 4) return;
  for (const double para : options.paras)
    if (!(para > 0) || static_cast<float>(para) == 0.0f)
      throw bad("--para", text,
                "values greater than 0 (and not below 1e-45) in modes 1, 2, 3 and 5");
}

// The largest magnitude of a coordinate of the deformed aggregate that its
// measures can take. The measures multiply up to four lengths: Heron's
// formula s(s - a)(s - b)(s - c), with s at most 3√3 times the largest
// coordinate L, is at most 729 L^4, and the squared norm of a cross product
// of two edges at most 192 L^4; both stay below 2^10 L^4. L^4 must therefore
// stay below 2^1014 of the double range's 2^1024, L below 2^253.5: 2^248
// keeps 2^22 more for the sums over the grains. (The floors of --grain and
// --para keep the shortest lengths above 1e-55, whose fourth powers are
// normal doubles: no lower bound is needed.)
constexpr double kLargestCoordinate = 0x1p248;
// The middle of a sentence that checkRepresentable() completes for both the grain and the para
// refusal. Its 4.5e74 is kLargestCoordinate, 2^248, in decimal; the help texts of --grain and
// --para quote the same figure and must follow if the limit moves.
constexpr const char* kRepresentable =
    "keeps every coordinate of the aggregate below 4.5e74, beyond which its areas and volumes "
    "overflow";

// The largest row sum of the matrix's magnitudes: how far it can take a
// point from the origin, along any axis, relative to the point's largest
// coordinate.
double rowSumNorm(const StrainMatrix& m) {
  // The matrix is stored row by row, so entry (row, column) is m[3 * row + column]. For mode 4
  // with a shear of 2 the first row is 1, 0, 2 and the result 3: a point whose coordinates are at
  // most L in magnitude lands at most 3L from the origin along an axis. Magnitudes are summed so
  // that entries of opposite sign can't cancel.
  double largest = 0.0;
  for (int row = 0; row < 3; ++row)
    largest = std::max(largest, std::abs(m[3 * row]) + std::abs(m[3 * row + 1]) +
                                    std::abs(m[3 * row + 2]));
  return largest;
}

// Three significant digits are enough for a message about orders of magnitude. The longest such
// text, like -1.23e+308, is far shorter than the buffer.
std::string shortNumber(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", value);
  return text;
}

// Every coordinate of every step lies within the regular aggregate's box,
// [0, (n + 1) d/2] along each axis, widened by the fluctuation's d/8, and
// mapped by the step's matrix (the reference steps' is the identity).
void checkRepresentable(const Experiment& options, const std::string& grainText,
                        const std::string& paraText) {
  // The largest board size alone matters, since the box is tested by its longest axis. It is
  // widened to double before 1 is added, which would overflow an int at its maximum.
  const int largestSize = std::max({options.nx, options.ny, options.nz});
  const bool tessellation = options.tessellation.isTessellation();
  // On the default board 3,2,2 with grain 5 this is ((3 + 1)/2 + 1/8) × 5 = 10.625. A tessellation
  // reaches as far as its box's side, which for laguerre's --radii comes from the law of the radii
  // and not from the grain.
  const double reach =
      tessellation ? tessellationSide(options)
                   : ((static_cast<double>(largestSize) + 1) / 2 + 1.0 / 8) * options.grainSize;
  // The undeformed aggregate is tested before any para, because the reference is measured on it
  // and because a failure here is the grain's doing. Written as a negated comparison, the test
  // also refuses an infinite reach or a not-a-number.
  if (!(reach <= kLargestCoordinate))
    throw bad("--grain", grainText,
              std::string("a grain size that ") + kRepresentable +
                  (tessellation ? "; in a box of " + std::to_string(options.tessellation.cells) +
                                      " cells"
                                : "; on board " + std::to_string(options.nx) + "," +
                                      std::to_string(options.ny) + "," +
                                      std::to_string(options.nz)) +
                  " they reach " + shortNumber(reach));
  const StepSettings settings{options.deformationMode, options.scalingType,
                              kFixedRun.step.mode5Shear};
  // Every para is tested, since the norm need not grow with it. In mode 3 the largest row sum is
  // the greater of p and 1/sqrt(p): p = 12 takes the default reach of 10.625 to 127.5, and p =
  // 0.01 stretches tenfold across z. The matrix comes from stepDeformation(), which divides by
  // para in modes other than 4, so checkParasForMode() must have run.
  for (const double para : options.paras) {
    const double deformed = reach * rowSumNorm(stepDeformation(settings, para));
    if (!(deformed <= kLargestCoordinate))
      throw bad("--para", paraText,
                std::string("values whose deformation ") + kRepresentable + "; para " +
                    csvNumber(para) + " takes them to " + shortNumber(deformed));
  }
}

// Stores the kind alone. Whether the other given options fit it is decided in checkTessellation(),
// after all of them have been read.
void parseStructure(const std::string& text, Experiment& options) {
  if (text == "kelvin")
    options.tessellation.structure = Structure::kKelvin;
  else if (text == "voronoi")
    options.tessellation.structure = Structure::kVoronoi;
  else if (text == "laguerre")
    options.tessellation.structure = Structure::kLaguerre;
  else
    throw bad("--structure", text, "kelvin, voronoi or laguerre");
}

// The seeds' indices and the cells' are 32-bit in the complex.
constexpr std::int64_t kMostCells = 1000000000;

// The count given here is replaced by the number of seeds when a seeds file is read, and --cells
// beside --seeds is refused.
void parseCells(const std::string& text, Experiment& options) {
  const auto cells = parseNumber<std::int64_t>(text);
  if (!cells || *cells < 1 || *cells > kMostCells)
    throw bad("--cells", text, "a whole number from 1 to 1000000000");
  options.tessellation.cells = *cells;
}

// "lognormal:1,0.2" gives a mean of 1 and a deviation of 0.2. The mean must be above 0 because
// later formulas divide by it and take its logarithm. A deviation of 0 is allowed and means equal
// spheres, a case checkTessellation() treats separately.
void parseRadii(const std::string& text, Experiment& options) {
  const char* accepted =
      "lognormal:MEAN,SD, the radii's mean above 0 and standard deviation at least 0, in the "
      "unit of length";
  constexpr std::string_view law = "lognormal:";
  if (!std::string_view(text).starts_with(law)) throw bad("--radii", text, accepted);
  // The parts are indexed only when there are exactly two; otherwise both numbers stay unset and
  // the common test below refuses the text.
  const auto parts = split(std::string_view(text).substr(law.size()), ',');
  const auto mean = parts.size() == 2 ? parseFinite(parts[0]) : std::nullopt;
  const auto deviation = parts.size() == 2 ? parseFinite(parts[1]) : std::nullopt;
  if (!mean || !deviation || !(*mean > 0) || !(*deviation >= 0))
    throw bad("--radii", text, accepted);
  options.tessellation.radiusMean = *mean;
  options.tessellation.radiusDeviation = *deviation;
}

// Both ends are excluded: tessellationSide() divides by the fraction, so 0 would give an infinite
// box. A packing without a given fraction gets its default in checkTessellation(), where the kind
// of packing is known.
void parsePackingFraction(const std::string& text, Experiment& options) {
  const auto fraction = parseFinite(text);
  if (!fraction || !(*fraction > 0) || !(*fraction < 1))
    throw bad("--packing-fraction", text, "a number above 0 and below 1");
  options.tessellation.packingFraction = *fraction;
}

void parsePacking(const std::string& text, Experiment& options) {
  if (text == "dense")
    options.tessellation.packing = Packing::kDense;
  else if (text == "sequential")
    options.tessellation.packing = Packing::kSequential;
  else
    throw bad("--packing", text, "dense or sequential");
}

void parseBox(const std::string& text, Experiment& options) {
  if (text == "periodic")
    options.tessellation.box = TessellationBox::kPeriodic;
  else if (text == "free")
    options.tessellation.box = TessellationBox::kFree;
  else
    throw bad("--box", text, "periodic or free");
}

// The number is read in 64 bits and tested before it is narrowed, so 4294967296 is refused and
// does not wrap to 0. An unsigned read takes no minus sign, which refuses "-1" too.
void parseSeed(const std::string& text, Experiment& options) {
  const auto seed = parseNumber<std::uint64_t>(text);
  if (!seed || *seed > std::numeric_limits<std::uint32_t>::max())
    throw bad("--seed", text, "a whole number from 0 to 4294967295");
  options.seed = static_cast<std::uint32_t>(*seed);
}

// Sets the length of the experiment only. The part of it this run computes follows in
// checkReplicates(), which needs to know whether a range was given as well.
void parseReplicates(const std::string& text, Experiment& options) {
  const auto replicates = parseNumber<int>(text);
  if (!replicates || *replicates < 1)
    throw bad("--replicates", text, "a whole number of at least 1");
  options.replicates = *replicates;
}

// 0 asks for the default, as the Python module's threads=0 does; more threads
// than the process may run on would only share its CPUs, so they are capped
// there and the metadata records the count used.
void parseThreads(const std::string& text, Experiment& options) {
  const auto threads = parseNumber<int>(text);
  if (!threads || *threads < 0 || *threads > kMostThreads)
    throw bad("--threads", text, "a whole number from 0 (the default) to 4096");
  // validate() has put the number of usable CPUs into options.threads before the readers run, and
  // the cap depends on that. With 8 CPUs a request for 16 gives 8, a request for 2 gives 2, and 0
  // leaves the 8 in place.
  if (*threads > 0) options.threads = std::min(*threads, options.threads);
}

void parseGenerator(const std::string& text, Experiment& options) {
  if (text == "lcg15")
    options.generator = RandomGenerator::kLcg15;
  else if (text == "philox")
    options.generator = RandomGenerator::kPhilox;
  else
    throw bad("--rng", text, "lcg15 or philox");
}

// The range is half open: "2:5" runs replicates 2, 3 and 4, and an empty range such as "2:2" is
// refused. Its upper end is compared with --replicates later, in checkReplicates().
void parseReplicateRange(const std::string& text, Experiment& options) {
  const auto parts = split(text, ':');
  std::optional<int> first, end;
  if (parts.size() == 2) {
    first = parseNumber<int>(parts[0]);
    end = parseNumber<int>(parts[1]);
  }
  if (!first || !end || *first < 0 || *first >= *end)
    throw bad("--replicate-range", text, "A:B, whole numbers with 0 <= A < B");
  options.firstReplicate = *first;
  options.endReplicate = *end;
}

void parseBrokenGrains(const std::string& text, Experiment& options) {
  if (text == "stop")
    options.brokenGrains = BrokenGrains::kStop;
  else if (text == "count")
    options.brokenGrains = BrokenGrains::kCount;
  else
    throw bad("--broken-grains", text, "stop or count");
}

void parseFormat(const std::string& text, Experiment& options) {
  if (text == "csv")
    options.format = OutputFormat::kCsv;
  else if (text == "report")
    options.format = OutputFormat::kReport;
  else
    throw bad("--format", text, "csv or report");
}

// A range picks replicates of an experiment of --replicates repeats; without
// --replicates the experiment is as long as the range needs.
void checkReplicates(bool replicatesGiven, bool rangeGiven, Experiment& options) {
  // Without a range the run computes replicates 0 up to the full count. With the range 2:5 and no
  // --replicates the experiment becomes 5 long, so the test at the end holds by construction; it
  // can fail only where both were given. The lower end needs no test, as the reader has made sure
  // it is below the upper.
  if (!rangeGiven) {
    options.firstReplicate = 0;
    options.endReplicate = options.replicates;
    return;
  }
  if (!replicatesGiven) options.replicates = options.endReplicate;
  if (options.endReplicate > options.replicates)
    throw bad("--replicate-range",
              std::to_string(options.firstReplicate) + ":" + std::to_string(options.endReplicate),
              "a range within the --replicates of the experiment");
}

// What --summarize refuses beside it, as it looks for them: these options,
// then the experiment's values (the options of one value of a type of its
// own, not a file or a directory of an output), in the order of the table.
constexpr const char* kExperimentOnly[] = {"--summary", "--vtk",  "--sections",        "--check",
                                            "--path",    "--seeds", "--redraw-each-para"};

// The kind has to be tested first: a flag has a null type name, from which a string_view must not
// be built. --seed qualifies; --output is excluded as a FILE, --path as a flag, and
// --section-steps because it needs another option. Both the refusals of --summarize and the
// recorded defaults use this test.
bool isExperimentValue(const ExperimentOption& option) {
  return option.kind == OptionKind::kValue && option.read != nullptr && option.needs == nullptr &&
         std::string_view(option.typeName) != "FILE" && std::string_view(option.typeName) != "DIR";
}

// The options of the packing that a tessellation gives no meaning (its
// cells are not fluctuated, scaled or broken, and it is one aggregate a
// replicate), and those of a tessellation alone.
constexpr const char* kPackingOnly[] = {"--board",         "--intensities",      "--scaling",
                                        "--scaling-rule",  "--broken-grains",    "--redraw-each-para"};
// The order here decides which option a refusal names when several are given. meansSomething()
// reads the same list to keep these defaults out of the record of a Kelvin run, so a new
// tessellation option belongs in it.
constexpr const char* kTessellationOnly[] = {"--cells", "--radii", "--packing", "--packing-fraction",
                                             "--seeds", "--box"};

// The inverse of parseStructure(). The names go into messages as values of --structure, so they
// have to match the words the reader accepts.
std::string structureName(Structure structure) {
  return structure == Structure::kVoronoi    ? "voronoi"
         : structure == Structure::kLaguerre ? "laguerre"
                                             : "kelvin";
}

// The seeds of --seeds, positions read as fractions of the side and scaled
// to the box once their count gives its side.
void readSeedsFile(const std::string& name, const InputReader& readInput,
                   TessellationOptions& tessellation) {
  // A front end that can't read files passes an empty function, which is refused before it would
  // be called.
  if (!readInput) throw bad("--seeds", name, "a front end that reads input files");
  const InputText input = readInput("--seeds", name);
  try {
    // A side of 1 leaves the positions as the fractions they were read as, since the real side
    // depends on how many there are. A FatalError of the parser is turned into a refusal here, so
    // that a malformed file ends as a bad option and not as a failed run.
    tessellation.givenSeeds = parseSeeds(input.text, 1.0, static_cast<std::size_t>(kMostCells));
  } catch (const FatalError& e) {
    // The message of a fatal condition ends with a phrase about an aborted run, which would be
    // false before a start. It is cut off where it is found, and the reason ahead of it is kept.
    std::string reason = e.condition().message;
    if (const std::size_t end = reason.find(", mission aborted"); end != std::string::npos)
      reason.erase(end);
    throw bad("--seeds", name,
              "one seed a line, x y z or x y z weight, each position in [0, 1); " + reason);
  }
  tessellation.seedsSha256 = input.sha256;
  // From here on the number of seeds is the number of cells. tessellationSide() and the memory
  // estimate read this field, so the file has to be read before either is used.
  tessellation.cells = static_cast<std::int64_t>(tessellation.givenSeeds.positions.size());
}

// An option's text before what it is given with; a flag has none.
std::string withValue(const std::string& text) { return text.empty() ? text : text + " "; }

// What a tessellation run accepts beside its structure: its own options, the
// seeds of one kind or the other, and none of the packing's.
void checkTessellation(const GivenOptions& given, const InputReader& readInput,
                       Experiment& options) {
  // Works from the general to the particular: first what the structure rules out, then the seeds
  // of a file, then voronoi, and last laguerre with drawn radii. Each of these ends with a return,
  // so the code below a return may take for granted that the earlier cases are excluded.
  const auto has = [&](const char* name) { return isGiven(given, name); };
  TessellationOptions& tessellation = options.tessellation;
  const std::string structure = structureName(tessellation.structure);
  if (!tessellation.isTessellation()) {
    for (const char* name : kTessellationOnly)
      if (has(name))
        throw bad(name, givenText(given, name),
                  "--structure voronoi or laguerre, of which it is an option; the Kelvin "
                  "packing's aggregate is --board");
    return;
  }
  for (const char* name : kPackingOnly)
    if (has(name))
      throw bad(name, withValue(givenText(given, name)) + "with --structure " + structure,
                "--structure kelvin, of which it is an option; a tessellation is one "
                "aggregate a replicate, its cells neither fluctuated nor scaled");
  if (options.format == OutputFormat::kReport)
    throw bad("--format", "report with --structure " + structure,
              "csv; the report is the fixed experiment's, on the Kelvin packing");
  // Tested only if the option was given: the field still holds lcg15 from the defaults at this
  // point, and useResearchDefaults() changes it to philox afterwards.
  if (has("--rng") && options.generator != RandomGenerator::kPhilox)
    throw bad("--rng", givenText(given, "--rng") + " with --structure " + structure,
              "philox; a tessellation's seeds are Philox4x32-10 deviates");
  // A tessellation is not fluctuated, so one intensity of 0 replaces the default pair, which would
  // run the sweep twice. useResearchDefaults() computes the path setting again and arrives at true
  // as well, because both --redraw-each-para and the report have been refused above.
  options.intensities = {0.0};
  options.deformationPath = true;
  if (has("--seeds")) {
    for (const char* name : {"--cells", "--radii", "--packing", "--packing-fraction"})
      if (has(name))
        throw bad(name, givenText(given, name) + " with --seeds",
                  "one of the two; the seeds of --seeds are the tessellation's");
    readSeedsFile(givenText(given, "--seeds"), readInput, tessellation);
    // A file without weights leaves the vector empty. One comparison thus covers both mismatches,
    // weights given to voronoi and plain positions given to laguerre, and the message tells them
    // apart.
    const bool weighted = !tessellation.givenSeeds.weights.empty();
    if (weighted != (tessellation.structure == Structure::kLaguerre))
      throw bad("--seeds", givenText(given, "--seeds") + " with --structure " + structure,
                weighted ? "x y z lines for voronoi; weighted seeds are --structure laguerre's"
                         : "x y z weight lines for laguerre; unweighted seeds are --structure "
                           "voronoi's");
    // A periodic box's weights below a sixty-fourth of its squared side.
    const std::vector<double>& weights = tessellation.givenSeeds.weights;
    // The weights are in squared sides, so the bound applies to them directly, whatever the side:
    // 0.02 is refused and 0.015 passes. It is the same limit as a radius of an eighth of the side,
    // squared.
    if (tessellation.box == TessellationBox::kPeriodic &&
        std::any_of(weights.begin(), weights.end(), [](double w) { return !(w < 1.0 / 64); }))
      throw bad("--seeds", givenText(given, "--seeds"),
                "weights below 1/64 (squared sides) in a periodic box; --box free takes any");
    return;
  }
  if (tessellation.structure == Structure::kVoronoi) {
    for (const char* name : {"--radii", "--packing", "--packing-fraction"})
      if (has(name))
        throw bad(name, givenText(given, name) + " with --structure voronoi",
                  "--structure laguerre, whose spheres it sizes");
    return;
  }
  // The mean radius is 0 by default, from which no box can be sized, so laguerre has to be told
  // its spheres. This test comes after the seeds case has returned, where the weights take their
  // place.
  if (!has("--radii"))
    throw bad("--structure", "laguerre", "--radii lognormal:MEAN,SD or --seeds FILE with it");
  if (has("--grain"))
    throw bad("--grain", givenText(given, "--grain") + " with --radii",
              "one of the two; the radii of --radii set laguerre's unit of length");
  // The field's default is the dense packing's fraction, so the sequential one has to be put in
  // before tessellationSide() divides by it. A fraction that was given is kept for either packing.
  if (!has("--packing-fraction") && tessellation.packing == Packing::kSequential)
    tessellation.packingFraction = kSequentialPackingFraction;
  // A weight of a periodic box must stay below a sixty-fourth of its squared
  // side: of the spheres drawn, fewer than one in a hundred runs may have a
  // radius beyond an eighth of the side, which ends the run when the cells
  // are built. ln r is normal, of variance ln(1 + s^2/m^2) and mean
  // ln m - variance/2. A free box has no such bound.
  if (tessellation.box == TessellationBox::kFree) return;
  // The side follows from the radii themselves, so scaling mean and deviation together changes
  // nothing in this test. What counts is the number of cells, the relative spread and the
  // fraction.
  const double side = tessellationSide(options);
  const double m = tessellation.radiusMean, s = tessellation.radiusDeviation;
  const double variance = std::log1p((s * s) / (m * m));
  // The share of radii above an eighth of the side, from the upper tail of the normal law of ln r.
  // Equal radii have no variance to divide by and are compared directly. For 1000 spheres of
  // radius 1 at a fraction of 0.6 the side is 19.11 and its eighth 2.39, so the share is 0; for 10
  // spheres the eighth is 0.51 and the share 1.
  const double beyond =
      variance == 0.0 ? (m < side / 8 ? 0.0 : 1.0)
                      : 0.5 * std::erfc((std::log(side / 8) - (std::log(m) - variance / 2)) /
                                        std::sqrt(2 * variance));
  // The product is the expected number of spheres that are too large, and the chance of at least
  // one is no greater than that. At 1000 cells the share must therefore be below 0.00001.
  if (!(static_cast<double>(tessellation.cells) * beyond < 1e-2))
    throw bad("--radii", givenText(given, "--radii"),
              "radii below an eighth of the box's side, " + shortNumber(side / 8) + " for --cells " +
                  std::to_string(tessellation.cells) + ", in all but one run in a hundred; " +
                  shortNumber(static_cast<double>(tessellation.cells) * beyond) +
                  " of the spheres are expected beyond it (more --cells make a larger box, as "
                  "do a smaller --packing-fraction and a narrower law)");
}

// Whether an option's default plays a part in the run: a packing's run
// uses none of a tessellation's, nor a tessellation's run the packing's or
// those of the other kind of seeds.
bool meansSomething(std::string_view name, const GivenOptions& given, const Experiment& options) {
  // The lists differ in length, so the helper takes them by reference as arrays, whose ends are
  // then known. The name is a string_view, which makes the search compare the characters and not
  // the addresses of the literals.
  const auto among = [&](const auto& names) {
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
  };
  const TessellationOptions& t = options.tessellation;
  // A Kelvin run leaves out --structure as well, so its record names neither the structure nor a
  // tessellation's options.
  if (!t.isTessellation()) return name != "--structure" && !among(kTessellationOnly);
  if (among(kPackingOnly)) return false;
  if (name == "--cells") return !isGiven(given, "--seeds");
  if (name == "--packing" || name == "--packing-fraction" || name == "--radii")
    return t.structure == Structure::kLaguerre && !isGiven(given, "--seeds");
  // The grain sizes a tessellation's box except where laguerre draws its radii, which set the
  // scale there. A seeds file brings the grain back in, since its positions are fractions of a
  // side computed from it.
  if (name == "--grain") return t.structure != Structure::kLaguerre || isGiven(given, "--seeds");
  return true;
}

// A run of CSV results draws with philox and keeps one aggregate along the
// path unless told otherwise; the report keeps the fixed experiment's lcg15
// and its new aggregate at every para, so that its lines stay the fixed
// program's. The options left at their defaults are recorded.
void useResearchDefaults(const GivenOptions& given, Experiment& options) {
  // Needs the format and the outcome of checkTessellation(), and so runs after both. It looks at
  // which options were given, not at the values in the fields, because a field can't show whether
  // its value was chosen or is a default.
  const bool report = options.format == OutputFormat::kReport;
  const bool path = isGiven(given, "--path"), redraw = isGiven(given, "--redraw-each-para");
  if (path && redraw)
    throw bad("--redraw-each-para", "with --path",
              "one of the two: --path keeps one aggregate, --redraw-each-para draws one per para");
  if (!isGiven(given, "--rng"))
    options.generator = report ? RandomGenerator::kLcg15 : RandomGenerator::kPhilox;
  // CSV results without either flag keep one aggregate, and a report without either draws anew.
  // --path switches a report to one aggregate, and --redraw-each-para switches CSV results to new
  // ones.
  options.deformationPath = path || (!report && !redraw);
  options.defaultsUsed.clear();
  // A name is recorded when the option is a value of the experiment, was not given, and matters to
  // this kind of run. A plain voronoi run thus records --cells and --grain, but neither --board
  // nor --radii.
  for (const ExperimentOption& option : experimentOptions())
    if (isExperimentValue(option) && !isGiven(given, option.name) &&
        meansSomething(option.name, given, options))
      options.defaultsUsed.emplace_back(option.name);
  // The path setting is a flag, which isExperimentValue() excludes, so its default is added by
  // hand when neither of the two flags decided it.
  if (!path && !redraw) options.defaultsUsed.emplace_back("--path");
}

// The order of the rows is the order in which the readers run, and so decides which of several bad
// options is reported. A row without a reader is handled elsewhere: --redraw-each-para in
// useResearchDefaults(), while the section options go to checkSectionOptions() with the given
// texts. The defaults in square brackets are text only; the values themselves are the initialisers
// of Experiment and the choices made in this code, and the two have to be kept in agreement.
const ExperimentOption kOptions[] = {
    {"--board", "NX,NY,NZ",
     "the board's Tetra index positions along x, y and z: whole numbers, each at least 1, "
     "whose lattice fits in memory [3,2,2]",
     OptionKind::kValue, nullptr, parseBoard},
    {"--grain", "D",
     "grain size d, the edge of a lattice cell and the unit of length of every output: a "
     "finite number of at least 1e-10 that keeps every coordinate below 4.5e74 [5.0]",
     OptionKind::kValue, nullptr, parseGrain},
    {"--mode", "M",
     "deformation mode, 1 to 5, which sets what para is (see below) [3]",
     OptionKind::kValue, nullptr, parseMode},
    {"--scaling", "T",
     "grain shrink law, each grain towards its centre by a factor from a uniform deviate u: "
     "1 (u), 2 (sqrt u), 3 (u^(1/4)), 4 (exp(-2(u-1)^2)), or none (every grain keeps its "
     "size) [1]",
     OptionKind::kValue, nullptr, parseScaling},
    {"--scaling-rule", "RULE",
     "how the grains that share a vertex combine their pulls: mean, the vertex moves to the "
     "mean of the points each grain alone would move it to, from the unscaled aggregate, so "
     "that no grain, order or axis comes first; or walk, the fixed experiment's rule, the "
     "grains pulling it one after another in walk order, which leans the aggregate towards x "
     "[mean; walk with --format report]",
     OptionKind::kValue, nullptr, parseScalingRule},
    {"--intensities", "LIST",
     "vertex fluctuation intensities, comma-separated, distinct, each within -1 and 1; a "
     "point moves at most |intensity|*d/8 along each axis [0,0.5]",
     OptionKind::kValue, nullptr, parseIntensities},
    {"--para", "LIST|FROM:TO:STEP",
     "deformation parameter values (no unit), distinct: a comma-separated list, or FROM + "
     "k*STEP up to TO with FROM <= TO, STEP > 0 and at most a million values; greater than 0 "
     "(and not below 1e-45) in modes 1, 2, 3 and 5, any finite number in mode 4, keeping every "
     "coordinate below 4.5e74 [1:12:1]",
     OptionKind::kValue, nullptr, parseParas},
    {"--structure", "S",
     "the aggregate: kelvin, the board's packing of Tetras; voronoi, the Poisson-Voronoi "
     "tessellation of --cells seeds uniform in a box; or laguerre, the power tessellation of "
     "a random packing of spheres of --radii (or of --seeds) [kelvin]",
     OptionKind::kValue, nullptr, parseStructure},
    {"--cells", "N",
     "the cells of a tessellation: voronoi's seeds, in a box of side d*(N/2)^(1/3) whose mean "
     "cell volume is the Kelvin grain's d^3/2; laguerre's spheres on average, in the box that "
     "N spheres of --radii fill to --packing-fraction; a whole number from 1 to 1000000000 "
     "[1000]",
     OptionKind::kValue, nullptr, parseCells},
    {"--radii", "lognormal:MEAN,SD",
     "laguerre's spheres: radii of the log-normal law of this mean and standard deviation, in "
     "the unit of length (they set its scale, in place of --grain), drawn until their volume "
     "is --packing-fraction of the box and packed without overlap as --packing packs them; "
     "weights the squared radii [none]",
     OptionKind::kValue, nullptr, parseRadii},
    {"--packing", "P",
     "how laguerre's spheres of --radii are packed: dense, by collective rearrangement, "
     "every sphere kept with its radius and the box grown where they jam before the "
     "fraction; or sequential, placed at random one by one, largest first, the spheres "
     "that find no room left out [dense]",
     OptionKind::kValue, nullptr, parsePacking},
    {"--packing-fraction", "F",
     "the share of the box that laguerre's spheres of --radii fill, above 0 and below 1; "
     "the dense packing reaches up to about 0.64, beyond which it grows the box; random "
     "sequential placement finds no room beyond about 0.38, and the spheres that find none "
     "are left out [0.6 dense, 0.35 sequential]",
     OptionKind::kValue, nullptr, parsePackingFraction},
    {"--seeds", "FILE",
     "a tessellation's own seeds instead, one a line: x y z (voronoi) or x y z weight "
     "(laguerre), positions as fractions of the box's side in [0, 1), weights in squared "
     "sides, '#' comments; the box's side is d*(N/2)^(1/3) for N seeds [none]",
     OptionKind::kValue, nullptr,
     [](const std::string& text, Experiment& e) { e.tessellation.seedsFile = text; }},
    {"--box", "B",
     "a tessellation's box: periodic, every cell in the bulk; or free, the seeds alone, the "
     "densities over the bulk of the cells that are bounded and inside the box [periodic]",
     OptionKind::kValue, nullptr, parseBox},
    {"--seed", "S",
     "starting state of the random source, a whole number from 0 to 4294967295 [1]",
     OptionKind::kValue, nullptr, parseSeed},
    {"--replicates", "R",
     "repeats of the whole sweep, the random sequence running on: a whole number of at least "
     "1 [1]",
     OptionKind::kValue, nullptr, parseReplicates},
    {"--format", "F",
     "csv, or report for the fixed experiment's console lines [csv]",
     OptionKind::kValue, nullptr, parseFormat},
    {"--broken-grains", "B",
     "what a run of CSV results does at a step with a broken grain, whose surface encloses no "
     "positive volume or crosses itself or a neighbour's: stop, as a fatal condition ends the "
     "run, or count, measuring it as it is and going on [stop]",
     OptionKind::kValue, nullptr, parseBrokenGrains},
    {"--threads", "N",
     "threads to run on, the same bits for every count: a whole number from 0 to 4096, 0 for "
     "the default, capped at the CPUs the process may run on [those CPUs: the affinity mask, "
     "less where a cgroup CPU quota allows less]",
     OptionKind::kValue, nullptr, parseThreads},
    {"--rng", "G",
     "random generator: philox (counter-based, no period a run can reach) or lcg15 (the "
     "fixed experiment's 15-bit deviates, period 2^32) [philox; lcg15 with --format report]",
     OptionKind::kValue, nullptr, parseGenerator},
    {"--replicate-range", "A:B",
     "runs replicates A to B-1 of the experiment, whole numbers with 0 <= A < B and B within "
     "--replicates: the same rows as in a run of all replicates [all]",
     OptionKind::kValue, nullptr, parseReplicateRange},
    {"--path", nullptr,
     "one aggregate along the deformation path: each replicate fluctuates and scales "
     "the grains once per intensity, and every para deforms that aggregate, each "
     "ratio against its own undeformed measure [on; off with --format report]",
     OptionKind::kFlag, nullptr, [](const std::string&, Experiment& e) { e.deformationPath = true; }},
    {"--redraw-each-para", nullptr,
     "every para draws a new aggregate, as the fixed experiment does, so that each ratio "
     "divides two different random aggregates: for comparison with runs before version 0.2.0 "
     "[off; on with --format report]",
     OptionKind::kFlag, nullptr, nullptr},
    {"--output", "FILE",
     "where the results go, with their metadata in FILE.json [standard output]",
     OptionKind::kValue, nullptr, [](const std::string& text, Experiment& e) { e.output = text; }},
    {"--summary", "FILE",
     "a CSV of count, mean, standard deviation, minimum and maximum of every "
     "measured column per intensity and para over the replicates, with its "
     "metadata in FILE.json [none]",
     OptionKind::kValue, nullptr, [](const std::string& text, Experiment& e) { e.summary = text; }},
    {"--metadata", "FILE",
     "where the metadata of the results go, as JSON [FILE.json beside --output; "
     "none for standard output]",
     OptionKind::kValue, nullptr, [](const std::string& text, Experiment& e) { e.metadata = text; }},
    {"--quiet", nullptr,
     "no progress on standard error, and no note of a board without a bulk [a line that "
     "updates itself on a terminal; elsewhere a plain line every 10 s or 5% of the steps, "
     "whichever is later]",
     OptionKind::kFlag, nullptr, [](const std::string&, Experiment& e) { e.quiet = true; }},
    {"--check", nullptr,
     "check every option and target as a run would before its start, with the same "
     "messages and statuses, then end with status 0 without creating anything",
     OptionKind::kFlag, nullptr, [](const std::string&, Experiment& e) { e.checkOnly = true; }},
    {"--summarize", "FILE",
     "merge row CSVs (of replicate ranges, say) into the replicate summary, written "
     "to --output or standard output, instead of running",
     OptionKind::kFiles, nullptr, [](const std::string& text, Experiment& e) { e.summarizeInputs.push_back(text); }},
    {"--vtk", "DIR",
     "a directory (made if missing) for step-R-I-P.vtk, the deformed grains of each step as a "
     "legacy VTK unstructured grid, grains-R-I-P.csv, each grain's measures, and "
     "steps-R-I.vtk.series, the steps of each replicate and intensity as a ParaView file "
     "series whose times are the paras [none]",
     OptionKind::kValue, nullptr, [](const std::string& text, Experiment& e) { e.vtkDirectory = text; }},
    {"--vtk-steps", "LIST",
     "the para values whose steps --vtk writes, comma-separated, each as the rows "
     "print it [every step]",
     OptionKind::kValue, "--vtk", [](const std::string& text, Experiment& e) { e.vtkStepsText = text; }},
    {"--vtk-binary", nullptr,
     "binary VTK files instead of text",
     OptionKind::kFlag, "--vtk", [](const std::string&, Experiment& e) { e.vtkBinary = true; }},
    {"--sections", "DIR",
     "a directory (made if missing) for sections.csv, what virtual sections of the deformed "
     "aggregate show in a counting window or frame, sections_summary.csv, each family's means, "
     "sections_replicates.csv, each family over the replicates, profiles.csv, every section's "
     "profiles, and section-R-I-P-PLANE.svg, each cut as a micrograph [none]",
     OptionKind::kValue, nullptr, [](const std::string& text, Experiment& e) { e.sections.directory = text; }},
    {"--section-steps", "LIST",
     "the para values whose steps --sections cuts, comma-separated, each as the rows "
     "print it [every step]",
     OptionKind::kValue, "--sections", nullptr},
    {"--section-planes", "LIST",
     "planes AXIS=POSITION, AXIS one of x, y, z and POSITION a finite number in the "
     "unit of length, or AXIS through the middle of each step's aggregate, or a "
     "family AXIS:K of K planes normal to AXIS at random positions across the bulk, "
     "comma-separated; each must cross the aggregate [x,y,z]",
     OptionKind::kValue, "--sections", nullptr},
    {"--test-line-spacing", "S",
     "the spacing of the test lines in every window and frame, and the height of "
     "the cycloid arcs, a number above 0 in the unit of length that leaves at least "
     "one line each way [a fiftieth of the window's or frame's shorter side]",
     OptionKind::kValue, "--sections", nullptr},
    {"--vertical-sections", "LIST",
     "families AXIS:K, comma-separated: K vertical sections, planes that contain the "
     "axis, at uniform random rotations about it and positions across the bulk, "
     "with cycloid test lines whose minor axis lies along it [none]",
     OptionKind::kValue, "--sections", nullptr},
    {"--counting-frame", "SIZE",
     "the size of the counting frame of the planes of AXIS:K and --vertical-sections: "
     "a fraction above 0 and at most 1 of the largest rectangle in the sampling box's "
     "cut through its centre, or WIDTH,HEIGHT in the unit of length [0.5]",
     OptionKind::kValue, "--sections", nullptr},
    {"--length-unit", "UNIT",
     "the unit of length of --grain, mm, um or nm, recorded in the sections' metadata; "
     "with it each section gives the ASTM E112 grain size number [not stated]",
     OptionKind::kValue, "--sections", nullptr},
    {"--section-pictures", "WHICH",
     "which sections get an SVG picture: all, fixed (the planes of fixed positions "
     "and the middle) or none [all]",
     OptionKind::kValue, "--sections", nullptr},
};

}  // namespace

// The span refers to the constant table, which lasts as long as the program, so callers may keep
// it and the pointers into it.
std::span<const ExperimentOption> experimentOptions() { return kOptions; }

// The whole name has to match, leading dashes included; an abbreviation is not found. An unknown
// name gives a null pointer, which the caller must test for.
const ExperimentOption* findExperimentOption(std::string_view name) {
  for (const ExperimentOption& option : kOptions)
    if (name == option.name) return &option;
  return nullptr;
}

// The matrices are those of board/strain_matrix.h and driver/step_pipeline.cpp;
// a point (x, y, z) goes to F (x, y, z).
const char kExperimentHelpFooter[] =
    R"(What para is in each --mode (F the deformation matrix, rows top to bottom):
  1  plane strain, stretch p along x:     F = [p 0 0; 0 1 0; 0 0 1/p]
  2  stretch p along x:                   F = [p 0 0; 0 1/sqrt(p) 0; 0 0 1/sqrt(p)]
  3  stretch p along z:                   F = [1/sqrt(p) 0 0; 0 1/sqrt(p) 0; 0 0 p]
  4  shear gamma of x along z:            F = [1 0 gamma; 0 1 0; 0 0 1]
  5  stretch p of x and z, with shear:    F = [p 0 16/p; 0 1 0; 0 0 p]
Lengths are in the unit of --grain (d), areas in d^2, volumes in d^3; those of a laguerre
tessellation in the unit of its --radii.

Exit status:
  0  every output is complete (or, with --check, --help or --version, all is well)
  1  the run failed after its start: a fatal condition of the experiment, a target that
     cannot be written, memory or threads that cannot be had; one line on standard error
  2  a bad command line, refused before anything is created; one line on standard error)";

// The log-normal law of mean m and standard deviation s has ln r of
// variance v = ln(1 + s^2/m^2) and mean ln m - v/2, so E r^3 = m^3 (1 + s^2/m^2)^3.
double tessellationSide(const Experiment& options) {
  // Laguerre with drawn radii needs a mean and a fraction above 0, which the readers and
  // checkTessellation() ensure before this is called.
  const TessellationOptions& t = options.tessellation;
  const auto cells = static_cast<double>(t.cells);
  // The side for seeds sized by the grain: 1000 cells of grain 5 give 5 × cbrt(500), about 39.7.
  // The name of the seeds file is the sign that one was given, as its reader stores it before any
  // check runs.
  if (t.structure != Structure::kLaguerre || !t.seedsFile.empty())
    return options.grainSize * std::cbrt(cells / 2);
  // The mean of the cubes exceeds the cube of the mean, because large spheres weigh more in
  // volume. With mean 2 and deviation 1 the spread is 1.25 and the mean cube 8 × 1.953 = 15.625,
  // almost twice 2^3; sizing the box by the mean radius alone would make it far too small.
  const double spread = 1 + (t.radiusDeviation * t.radiusDeviation) / (t.radiusMean * t.radiusMean);
  const double meanCube = t.radiusMean * t.radiusMean * t.radiusMean * (spread * spread * spread);
  const double sphere = 4.0 / 3.0 * std::numbers::pi * meanCube;
  return std::cbrt(cells * sphere / t.packingFraction);
}

std::int64_t expectedCells(const Experiment& options) { return options.tessellation.cells; }

// The default of 1000 cells comes to 4,608,000 bytes. For laguerre the count is the average number
// of spheres, so this is an estimate for a typical draw and not a bound on each one.
std::uint64_t tessellationMemory(const Experiment& options) {
  return multiplyBytes(static_cast<std::uint64_t>(expectedCells(options)),
                       kTessellationBytesPerCell);
}

std::uint64_t boardMemory(int nx, int ny, int nz) {
  const std::uint64_t lattice = latticeBytes(nx, ny, nz);
  // A lattice size of 0 marks a board whose bytes can't be counted. Passed on as it is, it would
  // make the largest boards look free, so it becomes the uncountable value instead.
  if (lattice == 0) return kUncountableBytes;
  return addBytes(lattice, AggregateMeter::storageBytes(tetraCountOf(nx, ny, nz)));
}

// A grain's neighbours across its faces lie up to two index positions away
// along each axis, so the bulk is the grains at least two positions from
// every side of the board: a board has one when each size is at least 5.
constexpr int kSmallestBulkSize = 5;
// Positions count from 0, so (2, 2, 2) is the middle of a 5 × 5 × 5 board and its one grain two
// positions from every side. The compiler thereby checks the constant against the neighbour table:
// if the neighbours change so that 5 no longer suffices, the build stops here.
static_assert(sharedFaces(kSmallestBulkSize, kSmallestBulkSize, kSmallestBulkSize, 2, 2, 2) ==
              kAllFacesShared);

std::optional<std::string> noBulkWarning(const Experiment& options) {
  if (options.tessellation.isTessellation()) return std::nullopt;
  // The smallest size decides, as one thin axis is enough to leave no bulk: 100,100,4 has none.
  // The default board 3,2,2 gets the warning too. It is a note to print and not a refusal, because
  // the totals of such a board can still be measured.
  if (std::min({options.nx, options.ny, options.nz}) >= kSmallestBulkSize) return std::nullopt;
  const std::string size = std::to_string(kSmallestBulkSize);
  return "warning: board " + std::to_string(options.nx) + "," + std::to_string(options.ny) + "," +
         std::to_string(options.nz) +
         " has no bulk (no grain whose 14 faces are all shared), so every column per unit "
         "volume is nan; the smallest board that has one is " +
         size + "," + size + "," + size + " (each size at least " + size + ")";
}

// Returns nothing when the options are accepted and the message otherwise. After a refusal the
// options may be partly filled and should not be used. Only BadOption is caught, so other
// exceptions reach the caller.
std::optional<std::string> validate(const GivenOptions& given, const OutputsMemory& outputsMemory,
                                    Experiment& options, const InputReader& readInput) {
  const auto has = [&](const char* name) { return isGiven(given, name); };
  // Comes before the readers because parseThreads() takes the value found here as its cap, and
  // because it is the default when --threads is not given.
  options.threads = usableCpus();
  try {
    // The outer loop follows the table, so the order in which different options were given has no
    // effect. An option given several times is read each time, in the order given, which is how
    // --summarize collects its files.
    for (const ExperimentOption& option : kOptions) {
      if (option.read == nullptr) continue;
      for (const GivenOption& text : given)
        if (text.name == option.name) option.read(text.text, options);
    }
    // Skipped when merging row files, where the tessellation options are refused further down
    // anyway; a seeds file is then not read for nothing.
    if (options.summarizeInputs.empty()) checkTessellation(given, readInput, options);
    // The text stands in for the default values 1 to 12 in messages, so that a mode or grain which
    // clashes with the defaults still produces a refusal that shows them.
    const std::string paraText = has("--para") ? givenText(given, "--para") : "1:12:1";
    checkParasForMode(paraText, options);
    checkRepresentable(options,
                       has("--grain") ? givenText(given, "--grain") : csvNumber(options.grainSize),
                       paraText);
    checkReplicates(has("--replicates"), has("--replicate-range"), options);
    useResearchDefaults(given, options);
    // The report keeps the fixed experiment's test: a pyramid turned over ends it.
    if (options.format == OutputFormat::kReport && has("--broken-grains"))
      throw bad("--broken-grains", "with --format report",
                "CSV results; the report stops where a pyramid from a grain's centre turns over");
    // Comes after the format is known and changes the rule without a word when none was given. An
    // explicit "walk" is accepted, as it agrees with what the report does.
    if (options.format == OutputFormat::kReport) {
      if (has("--scaling-rule") && options.scalingRule != GrainScalingRule::kWalkOrder)
        throw bad("--scaling-rule", givenText(given, "--scaling-rule") + " with --format report",
                  "walk; the report keeps the fixed experiment's walk-order scaling");
      options.scalingRule = GrainScalingRule::kWalkOrder;
    }
    // Builds the list of options that make no sense without a run and refuses the first one that
    // was given. The values of the experiment are taken from the table, so a new one is refused
    // here without further work, whereas a new flag or output has to be added to kExperimentOnly.
    if (!options.summarizeInputs.empty()) {
      std::vector<const char*> experimentOptions(std::begin(kExperimentOnly),
                                                 std::end(kExperimentOnly));
      for (const ExperimentOption& option : kOptions)
        if (isExperimentValue(option)) experimentOptions.push_back(option.name);
      for (const char* name : experimentOptions)
        if (has(name))
          throw bad("--summarize", std::string("with ") + name,
                    "row files, --output, --metadata and --quiet only");
    }
    // An empty name would read as the option's absence.
    const std::pair<const char*, const std::string*> names[] = {
        {"--output", &options.output},
        {"--summary", &options.summary},
        {"--metadata", &options.metadata},
        {"--vtk", &options.vtkDirectory}};
    for (const auto& [name, value] : names)
      if (has(name) && value->empty()) throw bad(name, "''", "a name");
    // This check returns its refusal instead of throwing it. Throwing it here sends it through the
    // same exit as the others.
    if (const auto refused = checkSectionOptions(given, options)) throw BadOption{*refused};
    // Stands last because the estimate depends on the final threads, cells and output options.
    // Merging row files builds no aggregate, so nothing is estimated for it.
    if (options.summarizeInputs.empty()) checkMemory(options, given, outputsMemory);
  } catch (const BadOption& e) {
    return e.message;
  }
  return std::nullopt;
}

}  // namespace tetrastereo
