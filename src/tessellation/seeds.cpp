/*
 * Generates the seeds of a tessellation at random, or reads them from text. The random paths all
 * draw through tessellationDeviate, which computes a deviate from its arguments alone, so there is
 * no generator state to carry between calls and the order of calls does not matter.
 * lognormalPacking takes its radii from lognormalRadii, relies on their descending order, and
 * tests candidate centres against the spheres placed so far through a periodic grid of cells.
 * parseSeeds shares nothing with these but the result type, and hands the first condition it
 * refuses to fatal.
 */
#include <tetrastereo/tessellation/seeds.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <string_view>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/random_source.h>

namespace tetrastereo {
namespace {

constexpr const char* kBadSeedLine =
    "a line of the seed file is not x y z or x y z weight as the first line, mission aborted\n";
constexpr const char* kSeedNotFinite = "a number of the seed file is not finite, mission aborted\n";
constexpr const char* kSeedOutside =
    "a seed of the seed file lies outside the box [0, side)^3, mission aborted\n";
constexpr const char* kNegativeWeight = "a weight of the seed file is negative, mission aborted\n";
constexpr const char* kTooManySeeds = "the seed file holds too many seeds, mission aborted\n";
constexpr const char* kNoSeeds = "the seed file holds no seeds, mission aborted\n";

// The streams of one replicate's deviates, in the counter's last word, apart
// from those of the packing's own generator, which leaves that word zero.
constexpr std::uint32_t kPositionStream = 0x7E550001u;
constexpr std::uint32_t kRadiusStream = 0x7E550002u;
// Separate from the radius stream, so the number of radii drawn does not shift the placement
// deviates.
constexpr std::uint32_t kPlacementStream = 0x7E550003u;

// 2^-53: the top 53 bits of 64 as a deviate in [0, 1).
constexpr double kTwoToMinus53 = 1.0 / 9007199254740992.0;

// A coordinate in [0, side): u·side rounds up to side for u near 1.
double inBox(double u, double side) {
  const double x = u * side;
  // In the periodic box side and 0 are the same place, so the replacement does not move the point.
  return x < side ? x : 0.0;
}

}  // namespace

double tessellationDeviate(std::uint32_t seed, std::uint32_t replicate, std::uint32_t stream,
                           std::uint64_t n) {
  // One block of four 32-bit words serves two deviates: n = 7 takes words 2 and 3 of block 3, n =
  // 6 words 0 and 1 of the same block.
  const std::uint64_t block = n / 2;
  const auto words = philox4x32Block(
      {static_cast<std::uint32_t>(block), static_cast<std::uint32_t>(block >> 32), replicate,
       stream},
      {seed, 0u});
  const int high = n % 2 == 0 ? 0 : 2;
  const std::uint64_t bits = (static_cast<std::uint64_t>(words[high]) << 32) | words[high + 1];
  // Dropping 11 bits leaves 53, which a double holds exactly; the largest result is 1 - 2^-53, so
  // 1 is never returned.
  return static_cast<double>(bits >> 11) * kTwoToMinus53;
}

TessellationSeeds uniformSeeds(std::size_t count, double side, std::uint32_t seed,
                               std::uint32_t replicate) {
  TessellationSeeds seeds;
  seeds.side = side;
  seeds.positions.resize(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto deviate = [&](int k) {
      return inBox(tessellationDeviate(seed, replicate, kPositionStream, 3 * i + k), side);
    };
    seeds.positions[i] = {deviate(0), deviate(1), deviate(2)};
  }
  // The weights stay empty, which makes the cells Voronoi cells.
  return seeds;
}

std::vector<double> lognormalRadii(double meanRadius, double radiusDeviation, double packingFraction,
                                   double side, std::uint32_t seed, std::uint32_t replicate) {
  // The log of the radius is normal with these parameters when the radius
  // has the given mean and standard deviation.
  const double logVariance = std::log1p((radiusDeviation / meanRadius) * (radiusDeviation / meanRadius));
  // The mean of a log-normal law is exp(logMean + logVariance / 2); taking half the variance off
  // here makes it come out as meanRadius. With a deviation of 0 both corrections vanish and each
  // radius is meanRadius, up to rounding.
  const double logMean = std::log(meanRadius) - 0.5 * logVariance;
  const double logDeviation = std::sqrt(logVariance);
  const double boxVolume = side * side * side;
  const double sphereFactor = 4.0 / 3.0 * std::numbers::pi;

  std::vector<double> radii;
  double volume = 0.0;
  // The sphere that reaches the target is kept, so the total may exceed it by part of one sphere.
  // A target of zero gives no radii.
  for (std::uint64_t n = 0; volume < packingFraction * boxVolume; ++n) {
    // Box–Muller on a deviate in (0, 1] and one in [0, 1).
    const double u = 1.0 - tessellationDeviate(seed, replicate, kRadiusStream, 2 * n);
    const double v = tessellationDeviate(seed, replicate, kRadiusStream, 2 * n + 1);
    const double normal = std::sqrt(-2.0 * std::log(u)) * std::cos(2.0 * std::numbers::pi * v);
    const double r = std::exp(logMean + logDeviation * normal);
    radii.push_back(r);
    volume = sphereFactor * r * r * r + volume;
  }
  // Sorted only once the drawing has stopped, so that the order does not influence which radii are
  // drawn.
  std::sort(radii.begin(), radii.end(), std::greater<>());
  return radii;
}

SpherePacking lognormalPacking(double meanRadius, double radiusDeviation, double packingFraction,
                               double side, std::uint32_t seed, std::uint32_t replicate,
                               int attempts) {
  const std::vector<double> radii =
      lognormalRadii(meanRadius, radiusDeviation, packingFraction, side, seed, replicate);
  const double boxVolume = side * side * side;
  const double sphereFactor = 4.0 / 3.0 * std::numbers::pi;

  SpherePacking packing;
  packing.drawn = radii.size();
  packing.seeds.side = side;
  // Must precede the grid, which reads the largest radius from the front.
  if (radii.empty()) return packing;
  // A periodic grid of cells no narrower than the largest diameter: a sphere
  // can overlap only those in its own cell and the 26 around it.
  const int grid = std::max(1, static_cast<int>(side / (2.0 * radii.front())));
  const double cellWidth = side / grid;
  std::vector<std::vector<std::uint32_t>> occupants(static_cast<std::size_t>(grid) * grid * grid);
  // The quotient can round up to grid for x just below side; the minimum keeps the index in range.
  const auto cellIndex = [&](double x) { return std::min(grid - 1, static_cast<int>(x / cellWidth)); };
  // The difference to the nearest periodic image. Coordinates in [0, side) differ by less than
  // side, so one shift is enough: with side 10, a difference of 9 becomes -1.
  const auto wrapped = [&](double d) {
    return d > 0.5 * side ? d - side : (d < -0.5 * side ? d + side : d);
  };
  double placedVolume = 0.0;
  std::uint64_t draw = 0;
  for (const double r : radii) {
    for (int attempt = 0; attempt < attempts; ++attempt, draw += 3) {
      const Point3 p{inBox(tessellationDeviate(seed, replicate, kPlacementStream, draw), side),
                     inBox(tessellationDeviate(seed, replicate, kPlacementStream, draw + 1), side),
                     inBox(tessellationDeviate(seed, replicate, kPlacementStream, draw + 2), side)};
      const int ci = cellIndex(p.x), cj = cellIndex(p.y), ck = cellIndex(p.z);
      bool overlaps = false;
      for (int di = -1; di <= 1 && !overlaps; ++di)
        for (int dj = -1; dj <= 1 && !overlaps; ++dj)
          for (int dk = -1; dk <= 1 && !overlaps; ++dk) {
            // Adding grid first keeps the operand of % from being negative: cell 0 with offset -1
            // and grid 4 gives 3.
            const int i = (ci + di + grid) % grid, j = (cj + dj + grid) % grid,
                      k = (ck + dk + grid) % grid;
            for (std::uint32_t other : occupants[(static_cast<std::size_t>(i) * grid + j) * grid + k]) {
              const Point3& q = packing.seeds.positions[other];
              const double dx = wrapped(p.x - q.x), dy = wrapped(p.y - q.y), dz = wrapped(p.z - q.z);
              const double reach = r + std::sqrt(packing.seeds.weights[other]);
              // Squares are compared, which spares a root; spheres that just touch do not count as
              // overlapping.
              if (dx * dx + dy * dy + dz * dz < reach * reach) {
                overlaps = true;
                break;
              }
            }
          }
      if (overlaps) continue;
      // The index stored is the size before the push below, so this must come before the position
      // is appended.
      occupants[(static_cast<std::size_t>(ci) * grid + cj) * grid + ck].push_back(
          static_cast<std::uint32_t>(packing.seeds.positions.size()));
      packing.seeds.positions.push_back(p);
      packing.seeds.weights.push_back(r * r);
      placedVolume = sphereFactor * r * r * r + placedVolume;
      break;
    }
  }
  // Counts placed spheres only, so it falls below the drawn fraction when some find no place.
  packing.packingFraction = placedVolume / boxVolume;
  return packing;
}

TessellationSeeds parseSeeds(const std::string& text, double side, std::size_t largest) {
  TessellationSeeds seeds;
  seeds.side = side;
  int fieldsPerLine = 0;
  std::string_view rest(text);
  while (!rest.empty()) {
    // A last line without a newline gives npos, which the minimum turns into the rest of the text.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    line = line.substr(0, std::min(line.find('#'), line.size()));
    double fields[4];
    int count = 0;
    while (true) {
      const std::size_t start = line.find_first_not_of(" \t\r");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      // Checked before parsing, as a fifth number would be written past the end of fields.
      if (count == 4) fatal(kBadSeedLine, 1);
      const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), fields[count]);
      const std::size_t used = static_cast<std::size_t>(next - line.data());
      // A number must end at a blank or at the end of the line: "1.5x" stops after three
      // characters and is refused.
      if (error != std::errc() || (used < line.size() && line.find_first_of(" \t\r", used) != used))
        fatal(kBadSeedLine, 1);
      // from_chars accepts "inf" and "nan", so they have to be caught here.
      if (!std::isfinite(fields[count])) fatal(kSeedNotFinite, 1);
      line.remove_prefix(used);
      ++count;
    }
    if (count == 0) continue;
    // One field count for the whole text keeps weights either empty or as long as positions.
    if (count < 3 || (fieldsPerLine != 0 && count != fieldsPerLine)) fatal(kBadSeedLine, 1);
    fieldsPerLine = count;
    // Tested before the seed is added, so exactly `largest` seeds still pass.
    if (seeds.positions.size() == largest) fatal(kTooManySeeds, 1);
    for (int k = 0; k < 3; ++k)
      if (!(fields[k] >= 0.0 && fields[k] < side)) fatal(kSeedOutside, 1);
    seeds.positions.push_back({fields[0], fields[1], fields[2]});
    if (count == 4) {
      // A weight of zero is accepted.
      if (fields[3] < 0.0) fatal(kNegativeWeight, 1);
      seeds.weights.push_back(fields[3]);
    }
  }
  if (seeds.positions.empty()) fatal(kNoSeeds, 1);
  return seeds;
}

}  // namespace tetrastereo
