#include <tetrastereo/tessellation/dense_packing.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/parallel_chunks.h>

namespace tetrastereo {
namespace {

constexpr const char* kBoxTooSmall =
    "too few spheres for the box: the largest pair reaches past half its side, mission aborted\n";

// The starting positions' deviates, apart from the other streams of seeds.cpp.
constexpr std::uint32_t kRearrangementStream = 0x7E550004u;
// The radii start at the size that fills this fraction of the box.
constexpr double kStartFraction = 0.2;
// The radii grow only while no overlap exceeds this share of its pair's
// reach; at the end the spheres are pushed apart at their last size until
// none exceeds the smaller share, or for so many sweeps.
constexpr double kOverlapTolerance = 5e-3;
constexpr double kFinalTolerance = 1e-4;
constexpr int kFinalSweeps = 5000;
// The largest growth of a step, the first, and the smallest before it jams.
constexpr double kLargestGrowth = 1e-2;
constexpr double kSmallestGrowth = 1e-6;
// Sweeps without the overlaps falling within tolerance before the growth halves.
constexpr int kPatience = 100;
constexpr int kMostSweeps = 200000;
constexpr std::int64_t kSpheresPerChunk = 1024;

struct Position {
  double x, y, z;
};

// The minimum image of a difference of coordinates in the periodic box.
double nearestImage(double d, double side) {
  return d > 0.5 * side ? d - side : (d < -0.5 * side ? d + side : d);
}

double intoBox(double x, double side) {
  if (x < 0.0) x += side;
  if (x >= side) x -= side;
  return x < side && x >= 0.0 ? x : 0.0;
}

// For each sphere, the spheres within its reach at `scale` and a skin, from
// a periodic grid: sphere i's list is [start[i], start[i + 1]) of `index`.
struct NeighbourLists {
  std::vector<std::uint32_t> start, index;
};

NeighbourLists neighbourLists(const std::vector<Position>& p, const std::vector<double>& radii,
                              double scale, double skin, double side, int threads) {
  const std::size_t n = p.size();
  const double largest = radii.front();
  double radiusSum = 0.0;
  for (double r : radii) radiusSum = r + radiusSum;
  const double mean = radiusSum / static_cast<double>(n);
  if (scale * 2.0 * largest + skin >= 0.5 * side) fatal(kBoxTooSmall, 1);
  const int grid = std::max(1, static_cast<int>(side / (2.0 * scale * mean + skin)));
  const double width = side / grid;
  const auto cellOf = [&](double x) { return std::min(grid - 1, static_cast<int>(x / width)); };
  const std::size_t cellCount = static_cast<std::size_t>(grid) * grid * grid;
  std::vector<std::uint32_t> cellStart(cellCount + 1, 0), occupant(n), cellIndex(n);
  for (std::size_t i = 0; i < n; ++i) {
    cellIndex[i] = static_cast<std::uint32_t>(
        (static_cast<std::size_t>(cellOf(p[i].x)) * grid + cellOf(p[i].y)) * grid + cellOf(p[i].z));
    ++cellStart[cellIndex[i] + 1];
  }
  for (std::size_t c = 0; c < cellCount; ++c) cellStart[c + 1] += cellStart[c];
  std::vector<std::uint32_t> filled(cellStart.begin(), cellStart.end() - 1);
  for (std::size_t i = 0; i < n; ++i) occupant[filled[cellIndex[i]]++] = static_cast<std::uint32_t>(i);

  const std::int64_t chunks = (static_cast<std::int64_t>(n) + kSpheresPerChunk - 1) / kSpheresPerChunk;
  std::vector<std::vector<std::uint32_t>> chunkIndex(chunks);
  std::vector<std::uint32_t> count(n);
  forEachChunk(threads, static_cast<std::int64_t>(n), kSpheresPerChunk,
               [&](std::int64_t begin, std::int64_t end) {
    auto& list = chunkIndex[begin / kSpheresPerChunk];
    for (std::int64_t i = begin; i < end; ++i) {
      const std::size_t before = list.size();
      // The cells that a pair with the largest sphere can reach.
      const int range = static_cast<int>(std::ceil((scale * (radii[i] + largest) + skin) / width));
      const int span = std::min(grid, 2 * range + 1);
      const int ci = cellOf(p[i].x), cj = cellOf(p[i].y), ck = cellOf(p[i].z);
      for (int a = 0; a < span; ++a)
        for (int b = 0; b < span; ++b)
          for (int c = 0; c < span; ++c) {
            const int gi = ((ci - range + a) % grid + grid) % grid;
            const int gj = ((cj - range + b) % grid + grid) % grid;
            const int gk = ((ck - range + c) % grid + grid) % grid;
            const std::size_t cell = (static_cast<std::size_t>(gi) * grid + gj) * grid + gk;
            for (std::uint32_t k = cellStart[cell]; k < cellStart[cell + 1]; ++k) {
              const std::uint32_t j = occupant[k];
              if (j == static_cast<std::uint32_t>(i)) continue;
              const double dx = nearestImage(p[i].x - p[j].x, side);
              const double dy = nearestImage(p[i].y - p[j].y, side);
              const double dz = nearestImage(p[i].z - p[j].z, side);
              const double reach = scale * (radii[i] + radii[j]) + skin;
              if (dx * dx + dy * dy + dz * dz < reach * reach) list.push_back(j);
            }
          }
      count[i] = static_cast<std::uint32_t>(list.size() - before);
    }
  });
  NeighbourLists lists;
  lists.start.assign(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) lists.start[i + 1] = lists.start[i] + count[i];
  lists.index.reserve(lists.start[n]);
  for (auto& list : chunkIndex) lists.index.insert(lists.index.end(), list.begin(), list.end());
  return lists;
}

// The largest overlap over its pair's reach at `scale`, and the least
// distance over the sum of the radii, of the listed pairs.
struct OverlapState {
  double largestOverlap;
  double leastSeparation;
};

// One sweep: every sphere's push from the positions before it, into `next`.
OverlapState sweep(const std::vector<Position>& p, std::vector<Position>& next,
                   const std::vector<double>& radii, const std::vector<double>& volumes,
                   const NeighbourLists& lists, double scale, double side, int threads) {
  const std::size_t n = p.size();
  const std::int64_t chunks = (static_cast<std::int64_t>(n) + kSpheresPerChunk - 1) / kSpheresPerChunk;
  std::vector<OverlapState> parts(chunks, {0.0, INFINITY});
  forEachChunk(threads, static_cast<std::int64_t>(n), kSpheresPerChunk,
               [&](std::int64_t begin, std::int64_t end) {
    OverlapState& part = parts[begin / kSpheresPerChunk];
    for (std::int64_t i = begin; i < end; ++i) {
      double px = 0.0, py = 0.0, pz = 0.0;
      for (std::uint32_t k = lists.start[i]; k < lists.start[i + 1]; ++k) {
        const std::uint32_t j = lists.index[k];
        const double dx = nearestImage(p[i].x - p[j].x, side);
        const double dy = nearestImage(p[i].y - p[j].y, side);
        const double dz = nearestImage(p[i].z - p[j].z, side);
        const double distance = std::sqrt(dx * dx + dy * dy + dz * dz);
        const double sum = radii[i] + radii[j];
        part.leastSeparation = std::min(part.leastSeparation, distance / sum);
        const double reach = scale * sum;
        if (distance >= reach) continue;
        const double overlap = reach - distance;
        part.largestOverlap = std::max(part.largestOverlap, overlap / reach);
        // The lighter sphere moves the more; two at one place part along x.
        const double push = overlap * (volumes[j] / (volumes[i] + volumes[j]));
        if (distance > 0.0) {
          px = push * (dx / distance) + px;
          py = push * (dy / distance) + py;
          pz = push * (dz / distance) + pz;
        } else {
          px = (static_cast<std::uint32_t>(i) < j ? push : -push) + px;
        }
      }
      next[i] = {intoBox(p[i].x + px, side), intoBox(p[i].y + py, side), intoBox(p[i].z + pz, side)};
    }
  });
  OverlapState total{0.0, INFINITY};
  for (const OverlapState& part : parts) {
    total.largestOverlap = std::max(total.largestOverlap, part.largestOverlap);
    total.leastSeparation = std::min(total.leastSeparation, part.leastSeparation);
  }
  return total;
}

// How far the spheres have moved since the lists were made: the largest.
double largestDrift(const std::vector<Position>& p, const std::vector<Position>& listed,
                    double side) {
  double drift = 0.0;
  for (std::size_t i = 0; i < p.size(); ++i) {
    const double dx = nearestImage(p[i].x - listed[i].x, side);
    const double dy = nearestImage(p[i].y - listed[i].y, side);
    const double dz = nearestImage(p[i].z - listed[i].z, side);
    drift = std::max(drift, dx * dx + dy * dy + dz * dz);
  }
  return std::sqrt(drift);
}

}  // namespace

SpherePacking denseLognormalPacking(double meanRadius, double radiusDeviation,
                                    double packingFraction, double side, std::uint32_t seed,
                                    std::uint32_t replicate, int threads,
                                    RearrangementReport* report) {
  const std::vector<double> radii =
      lognormalRadii(meanRadius, radiusDeviation, packingFraction, side, seed, replicate);
  SpherePacking packing;
  packing.drawn = radii.size();
  packing.seeds.side = side;
  if (radii.empty()) return packing;
  const std::size_t n = radii.size();
  std::vector<double> volumes(n);
  double drawnVolume = 0.0, radiusSum = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    volumes[i] = radii[i] * radii[i] * radii[i];
    drawnVolume = 4.0 / 3.0 * std::numbers::pi * volumes[i] + drawnVolume;
    radiusSum = radii[i] + radiusSum;
  }
  const double drawnFraction = drawnVolume / (side * side * side);
  const double skin = 0.5 * radiusSum / static_cast<double>(n);

  std::vector<Position> p(n), next(n), listed;
  for (std::size_t i = 0; i < n; ++i) {
    const auto deviate = [&](int k) {
      return intoBox(tessellationDeviate(seed, replicate, kRearrangementStream, 3 * i + k) * side,
                     side);
    };
    p[i] = {deviate(0), deviate(1), deviate(2)};
  }

  double scale = std::min(1.0, std::cbrt(kStartFraction / drawnFraction));
  double fitted = 0.0, growth = kLargestGrowth, listedScale = scale;
  int sweeps = 0, sinceFit = 0;
  bool jammed = false;
  NeighbourLists lists = neighbourLists(p, radii, scale, skin, side, threads);
  listed = p;
  // A sweep at `scale`, the lists made anew once the spheres may have moved
  // or grown by half the skin; the overlaps are those before it.
  const auto relax = [&](double at) {
    if (2.0 * largestDrift(p, listed, side) + 2.0 * (at - listedScale) * radii.front() > skin) {
      lists = neighbourLists(p, radii, at, skin, side, threads);
      listed = p;
      listedScale = at;
    }
    const OverlapState state = sweep(p, next, radii, volumes, lists, at, side, threads);
    std::swap(p, next);
    ++sweeps;
    return state;
  };
  while (sweeps < kMostSweeps) {
    const OverlapState state = relax(scale);
    if (state.largestOverlap < kOverlapTolerance) {
      fitted = scale;
      if (scale == 1.0) break;
      if (sinceFit < 4) growth = std::min(kLargestGrowth, 2.0 * growth);
      sinceFit = 0;
      scale = std::min(1.0, scale * (1.0 + growth));
      continue;
    }
    if (++sinceFit < kPatience) continue;
    growth = 0.5 * growth;
    sinceFit = 0;
    if (growth < kSmallestGrowth || fitted == 0.0) {
      jammed = true;
      break;
    }
    scale = fitted * (1.0 + growth);
  }

  scale = std::min(scale, fitted);
  for (int k = 0; k < kFinalSweeps; ++k)
    if (relax(scale).largestOverlap < kFinalTolerance) break;

  // The one factor that leaves no pair overlapping, a little short of
  // touching so that the division's rounding cannot close the gap.
  lists = neighbourLists(p, radii, scale, skin, side, threads);
  const OverlapState last = sweep(p, next, radii, volumes, lists, scale, side, threads);
  // A pair not listed lies beyond its reach at `scale` by the skin.
  const double unlisted = scale + skin / (2.0 * radii.front());
  const double shrink = std::min({1.0, last.leastSeparation, unlisted}) * (1.0 - 1e-12);
  const double grown = side / shrink;
  packing.seeds.side = grown;
  packing.seeds.positions.resize(n);
  packing.seeds.weights.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    packing.seeds.positions[i] = {intoBox(p[i].x / shrink, grown), intoBox(p[i].y / shrink, grown),
                                  intoBox(p[i].z / shrink, grown)};
    packing.seeds.weights[i] = radii[i] * radii[i];
  }
  packing.packingFraction = drawnVolume / (grown * grown * grown);
  if (report != nullptr) *report = {shrink, sweeps, jammed};
  return packing;
}

}  // namespace tetrastereo
