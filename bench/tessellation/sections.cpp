// tessellation-poisson-voronoi-sections: sections of periodic Poisson–Voronoi
// aggregates against the exact constants of the tessellation's plane
// sections (tessellation/poisson_voronoi.h, derived in
// docs/theory/sections-of-random-aggregates.md). Two families of planes on
// each replicate: the sweep's random planes, normal to x, y and z in turn
// (sampleComplexPlane), and isotropic uniform random planes, the normal
// uniform on the sphere, each with a frame of half the central rectangle's
// sides, its corner uniform in the box. Each replicate gives ratios of sums
// over its planes (N_A: the frames' Gundersen counts over their area; L_A,
// P_A, P_L; the mean edges and area of a counted profile); the table gives
// their mean over the replicates, the standard error from the replicates'
// spread, the exact value and the distance in standard errors.
//
//   tessellation-poisson-voronoi-sections [--smoke] [--cells N] [--replicates R]
//       [--planes K] [--profiles FILE] [--export DIR]
//
// --profiles writes every counted profile of the first replicate's random
// planes (replicate,family,plane,profile,area,perimeter,edges,counted, areas
// in units of the mean cell volume^(2/3)); --export writes a small case's
// deformed cells and its cut's counts for the independent check
// (tests/tools/test_complex_section_exact.py). Exit status 1 when a
// constant is not within 3 SE, except with --smoke.
#include <array>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/measures/cell_complex_measures.h>
#include <tetrastereo/stereology/complex_section.h>
#include <tetrastereo/tessellation/cell_complex.h>
#include <tetrastereo/tessellation/poisson_voronoi.h>
#include <tetrastereo/tessellation/seeds.h>

#include "replicate_spread.h"

namespace {

using namespace tetrastereo;
using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kSeed = 20270103u;
// The isotropic planes' own stream of tessellationDeviate.
constexpr std::uint32_t kIsotropicPlaneStream = 0x5EC70001u;

// What the sections of one replicate's family add up.
struct Sums {
  double area = 0, trace = 0, lineLength = 0;
  double counted = 0, triple = 0, intersections = 0, edges = 0, profileArea = 0;
  void add(const SampledSection& s) {
    const MeasuredSection& m = s.measured;
    area += m.window.area();
    trace += m.counts.traceLength;
    triple += static_cast<double>(m.counts.triplePoints);
    lineLength += m.counts.lineLength[0] + m.counts.lineLength[1];
    intersections += static_cast<double>(m.counts.intersections[0] + m.counts.intersections[1]);
    for (std::size_t r = 0; r < s.counted.size(); ++r) {
      if (!s.counted[r]) continue;
      const auto ring = static_cast<std::int32_t>(r);
      counted += 1;
      edges += m.section.ringEnds[r] - ringBegin(m.section, ring);
      profileArea += ringMeasures(m.section, ring).area;
    }
  }
};

// A constant with the replicate's own value where its measures give one:
// on planes of uniform random position through a fixed periodic aggregate,
// L_A estimates π Sv/4 of that aggregate for isotropic planes and its L_A
// along the axes' mean for the axes' planes, P_A its Lv/2 or P_A, and N_A
// half that (Euler's relation of a plane whose vertices each meet three
// edges); the difference of the two, replicate by replicate, leaves out the
// aggregates' own spread.
struct Constant {
  const char* name;
  double exact;
  double (*measured)(const Sums&);
  double (*own)(const PoissonVoronoiMeans& aggregate, bool isotropic);
};

// An isotropic uniform random plane: the normal's cosine to z and its
// azimuth uniform, across the unit vector of z × normal (x where the
// normal is z), up = normal × across, its frame's corner the strain of a
// uniform point of the box.
SampledPlane isotropicPlane(const CellComplex& complex, int replicate, int number,
                            const FrameChoice& choice) {
  const auto deviate = [&](int k) {
    return tessellationDeviate(kSeed, static_cast<std::uint32_t>(replicate), kIsotropicPlaneStream,
                               static_cast<std::uint64_t>(5 * number + k));
  };
  const double cosine = 2 * deviate(0) - 1, azimuth = 2 * std::numbers::pi * deviate(1);
  const double sine = std::sqrt(1 - cosine * cosine);
  const Point3 n{sine * std::cos(azimuth), sine * std::sin(azimuth), cosine};
  const double length = std::hypot(n.x, n.y);
  const Point3 a = length > 0 ? Point3{-n.y / length, n.x / length, 0.0} : Point3{1.0, 0.0, 0.0};
  const Point3 b{n.y * a.z - n.z * a.y, n.z * a.x - n.x * a.z, n.x * a.y - n.y * a.x};
  SectionPlane plane{kObliquePlane, 0.0, n, a, b};
  const double side = complex.side;
  const auto size = frameSize(choice, {{0, 0, 0}, {side, side, side}}, kIdentityStrain, plane);
  const Point3 corner{side * deviate(2), side * deviate(3), side * deviate(4)};
  plane.position = planeHeight(plane, corner);
  const PlanePoint at = inPlane(plane, corner);
  return {plane, {at.u, at.v, at.u + size[0], at.v + size[1]}, 1};
}

// A small sheared case for the independent check: the box's deformed sides,
// the plane and frame, every cell's faces as their deformed corners in the
// cell's own frame, outward, and the cut's counts.
void exportCase(const std::string& directory) {
  const CellComplex complex = buildCellComplex(uniformSeeds(400, 400.0 / 64, kSeed, 9u));
  const ComplexCutIndex index = indexComplexForCuts(complex);
  const StrainMatrix strain{1.15, 0.2, 0.1, -0.05, 0.95, 0.25, 0.1, 0.0, 0.9};
  const SampledPlane sampled =
      sampleComplexPlane({PlaneFamilyKind::kVertical, 2, 1}, 0, {kSeed, 0, 0, 0}, complex, strain,
                         FrameChoice{0.8});
  const SampledSection s = measureComplexInFrame(complex, index, strain, sampled, 0.0, false, 1);
  std::ofstream cells(directory + "/cells.txt");
  cells.precision(17);
  const double side = complex.side;
  const auto put = [&](const Point3& p) { cells << ' ' << p.x << ' ' << p.y << ' ' << p.z; };
  cells << "sides";
  put(strained(strain, {side, 0, 0}));
  put(strained(strain, {0, side, 0}));
  put(strained(strain, {0, 0, side}));
  const SectionPlane& p = sampled.plane;
  cells << "\nplane";
  put(p.normal);
  put(p.across);
  put(p.up);
  cells << ' ' << p.position << "\nframe " << sampled.frame.u0 << ' ' << sampled.frame.v0 << ' '
        << sampled.frame.u1 << ' ' << sampled.frame.v1 << '\n';
  for (std::uint32_t c = 0; c < complex.cellCount(); ++c) {
    cells << "cell " << c << '\n';
    for (std::uint32_t k = complex.cellFaceStart[c]; k < complex.cellFaceStart[c + 1]; ++k) {
      const CellFace use = complex.cellFaces[k];
      const ComplexFace& face = complex.faces[use.face];
      cells << "face";
      for (std::uint32_t n = 0; n < face.cornerCount; ++n) {
        const FaceCorner& corner =
            complex.corners[face.firstCorner + (use.second ? face.cornerCount - 1 - n : n)];
        const ImageShift s = use.second ? corner.shift - face.across : corner.shift;
        const Point3& q = complex.vertices[corner.vertex];
        put(strained(strain, {q.x + s.x * side, q.y + s.y * side, q.z + s.z * side}));
      }
      cells << '\n';
    }
  }
  std::ofstream counts(directory + "/counts.txt");
  const SectionCounts& k = s.measured.counts;
  counts << "counted " << s.countedProfiles << "\nprofiles " << k.profiles << "\ncut_profiles "
         << k.cutProfiles << "\ntriple_points " << k.triplePoints << '\n';
  counts.precision(17);
  counts << "trace_length " << k.traceLength << '\n';
}

}  // namespace

int main(int argc, char** argv) {
  std::size_t cells = 100000;
  int replicates = 8, planes = 64;
  bool smoke = false;
  std::string profilesFile, exportDirectory;
  for (int a = 1; a < argc; ++a) {
    const auto value = [&] { return a + 1 < argc ? argv[++a] : nullptr; };
    if (std::strcmp(argv[a], "--smoke") == 0) {
      smoke = true;
      cells = 3000;
      replicates = 3;
      planes = 3;
    } else if (std::strcmp(argv[a], "--cells") == 0 && a + 1 < argc) {
      cells = std::strtoull(value(), nullptr, 10);
    } else if (std::strcmp(argv[a], "--replicates") == 0 && a + 1 < argc) {
      replicates = std::atoi(value());
    } else if (std::strcmp(argv[a], "--planes") == 0 && a + 1 < argc) {
      planes = std::atoi(value());
    } else if (std::strcmp(argv[a], "--profiles") == 0 && a + 1 < argc) {
      profilesFile = value();
    } else if (std::strcmp(argv[a], "--export") == 0 && a + 1 < argc) {
      exportDirectory = value();
    } else {
      std::fprintf(stderr,
                   "usage: tessellation-poisson-voronoi-sections [--smoke] [--cells N] "
                   "[--replicates R] [--planes K] [--profiles FILE] [--export DIR]\n");
      return 2;
    }
  }
  useThreadPool();
  const int threads = usableCpus();
  if (!exportDirectory.empty()) {
    exportCase(exportDirectory);
    return 0;
  }
  // Unit intensity: the box holds one seed per unit volume.
  const double side = std::cbrt(static_cast<double>(cells));
  const PoissonVoronoiMeans exact = poissonVoronoiMeans(cells / (side * side * side));
  const Constant constants[] = {
      {"edges per profile", exact.profileEdges, [](const Sums& s) { return s.edges / s.counted; },
       nullptr},
      {"N_A", exact.na, [](const Sums& s) { return s.counted / s.area; },
       [](const PoissonVoronoiMeans& m, bool isotropic) { return (isotropic ? m.lv / 2 : m.pa) / 2; }},
      {"L_A", exact.la, [](const Sums& s) { return s.trace / s.area; },
       [](const PoissonVoronoiMeans& m, bool isotropic) {
         return isotropic ? std::numbers::pi * m.sv / 4 : m.la;
       }},
      {"P_A", exact.pa, [](const Sums& s) { return s.triple / s.area; },
       [](const PoissonVoronoiMeans& m, bool isotropic) { return isotropic ? m.lv / 2 : m.pa; }},
      {"P_L", exact.pl, [](const Sums& s) { return s.intersections / s.lineLength; }, nullptr},
      {"mean profile area", 1 / exact.na, [](const Sums& s) { return s.profileArea / s.counted; },
       nullptr},
  };
  const char* families[] = {"random planes (x, y, z)", "isotropic random planes"};
  std::array<std::vector<Sums>, 2> sums;
  std::vector<PoissonVoronoiMeans> aggregates;
  std::FILE* profiles = profilesFile.empty() ? nullptr : std::fopen(profilesFile.c_str(), "w");
  if (profiles != nullptr)
    std::fprintf(profiles, "replicate,family,plane,profile,area,perimeter,edges,counted\n");
  double buildSeconds = 0, cutSeconds = 0;
  std::int64_t sectionCount = 0, profileCount = 0;
  const FrameChoice frame{0.5};
  for (int r = 0; r < replicates; ++r) {
    Clock::time_point start = Clock::now();
    const CellComplex complex =
        buildCellComplex(uniformSeeds(cells, side, kSeed, static_cast<std::uint32_t>(r)),
                         TessellationBox::kPeriodic, threads);
    const ComplexCutIndex index = indexComplexForCuts(complex);
    aggregates.push_back(
        measuredMeans(measureComplex(complex, kIdentityStrain, kCoordinateAxes, threads)));
    buildSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    start = Clock::now();
    std::array<Sums, 2> replicate{};
    for (int k = 0; k < planes; ++k) {
      const PlaneFamily family{PlaneFamilyKind::kRandom, k % 3, planes};
      const std::array<SampledPlane, 2> drawn{
          sampleComplexPlane(family, k / 3, {kSeed, r, 0, 0}, complex, kIdentityStrain, frame),
          isotropicPlane(complex, r, k, frame)};
      for (int f = 0; f < 2; ++f) {
        const SampledSection s =
            measureComplexInFrame(complex, index, kIdentityStrain, drawn[f], 0.0, false, threads);
        replicate[f].add(s);
        ++sectionCount;
        profileCount += s.countedProfiles;
        if (profiles == nullptr || r != 0 || f != 0) continue;
        for (std::size_t ring = 0; ring < s.counted.size(); ++ring) {
          const auto n = static_cast<std::int32_t>(ring);
          const RingMeasures m = ringMeasures(s.measured.section, n);
          std::fprintf(profiles, "%d,random,%d,%zu,%.17g,%.17g,%d,%d\n", r, k, ring, m.area,
                       m.perimeter, s.measured.section.ringEnds[ring] - ringBegin(s.measured.section, n),
                       s.counted[ring] ? 1 : 0);
        }
      }
    }
    cutSeconds += std::chrono::duration<double>(Clock::now() - start).count();
    for (int f = 0; f < 2; ++f) sums[f].push_back(replicate[f]);
  }
  if (profiles != nullptr) std::fclose(profiles);

  std::printf("Poisson-Voronoi sections, periodic box, %zu cells x %d replicates x %d planes a "
              "family, unit intensity\n",
              cells, replicates, planes);
  std::printf("  build and index %.3f s a replicate, %lld sections cut and measured in %.3f s "
              "(%.2f ms each, %d threads), %lld profiles counted\n",
              buildSeconds / replicates, static_cast<long long>(sectionCount), cutSeconds,
              1e3 * cutSeconds / static_cast<double>(sectionCount), threads,
              static_cast<long long>(profileCount));
  bool all = true;
  for (int f = 0; f < 2; ++f) {
    std::printf("  %s\n  %-18s %12s %12s %10s %8s %8s   %12s %10s %8s\n", families[f],
                "constant", "exact", "measured", "SE", "z", "in %", "aggregates'", "SE", "z");
    for (const Constant& c : constants) {
      const auto [mean, se] = replicateSpread(replicates, [&](int r) { return c.measured(sums[f][r]); });
      const double z = (mean - c.exact) / se;
      all = all && std::fabs(z) <= 3;
      std::printf("  %-18s %12.6f %12.6f %10.6f %8.2f %8.3f", c.name, c.exact, mean, se, z,
                  100 * (mean - c.exact) / c.exact);
      if (c.own != nullptr) {
        const bool isotropic = f == 1;
        const ReplicateSpread own =
            replicateSpread(replicates, [&](int r) { return c.own(aggregates[r], isotropic); });
        const ReplicateSpread difference = replicateSpread(replicates, [&](int r) {
          return c.measured(sums[f][r]) - c.own(aggregates[r], isotropic);
        });
        const double paired = difference.mean / difference.standardError;
        all = all && std::fabs(paired) <= 3;
        std::printf("   %12.6f %10.6f %8.2f", own.mean, difference.standardError, paired);
      }
      std::printf("\n");
    }
  }
  std::printf("%s\n", all ? "all within 3 SE" : "NOT all within 3 SE");
  return all || smoke ? 0 : 1;
}
