// cgal-agreement: the library's broken grains beside CGAL's exact test of
// the same surfaces, on every grain of at least 10^5 grain-steps per
// intensity (the model's 0.5 to 1, and 1.5 past it), both generators,
// scaling laws 1, 4 and none.
// Prints one markdown row per configuration and one per intensity, then the
// triangle pairs CGAL reports by how they meet; ends with status 1 when a
// grain the library passes crosses itself or a neighbour, naming it.
//
//   cgal-agreement [--smoke] [--grain-steps N] [--threads N]
//
// --grain-steps: per intensity (default 100000); --threads: default every
// CPU the process may use. --smoke checks one step of a tiny board per
// configuration, so that the program keeps building and running.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <tetrastereo/board/thread_pool.h>
#include "samples.h"
#include "surface_check.h"

namespace {

using namespace tetrastereo;
using namespace tetrastereo::agreement;

const char* kUsage = "usage: cgal-agreement [--smoke] [--grain-steps N] [--threads N]\n";

long long numberAfter(int& a, int argc, char** argv) {
  if (a + 1 >= argc) {
    std::fputs(kUsage, stderr);
    std::exit(2);
  }
  char* end = nullptr;
  const long long n = std::strtoll(argv[++a], &end, 10);
  if (*end != '\0' || n < 1) {
    std::fputs(kUsage, stderr);
    std::exit(2);
  }
  return n;
}

std::string scalingName(int scaling) {
  return scaling == kKeepGrainSize ? "none" : std::to_string(scaling);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  long long grainSteps = 100000;
  int threads = usableCpus();
  for (int a = 1; a < argc; ++a) {
    if (std::strcmp(argv[a], "--smoke") == 0) {
      smoke = true;
    } else if (std::strcmp(argv[a], "--grain-steps") == 0) {
      grainSteps = numberAfter(a, argc, argv);
    } else if (std::strcmp(argv[a], "--threads") == 0) {
      threads = static_cast<int>(numberAfter(a, argc, argv));
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (threads > 1) useThreadPool();
  const std::array<int, 3> board = smoke ? std::array<int, 3>{5, 4, 4} : kAgreementBoard;
  if (smoke) grainSteps = 1;

  const auto start = std::chrono::steady_clock::now();
  std::fputs(markdownHeader().c_str(), stdout);
  Tally all;
  std::vector<std::string> passedCrossing, listedWhole;
  for (std::size_t n = 0; n < kAgreementIntensities.size(); ++n) {
    const double intensity = kAgreementIntensities[n];
    char name[32];
    std::snprintf(name, sizeof name, "%g", intensity);
    Tally atIntensity;
    for (const Sample& sample :
         agreementSamples(intensity, static_cast<std::uint32_t>(n + 1), grainSteps, board)) {
      const Tally t = runSample(sample, threads, passedCrossing, listedWhole);
      std::fputs(markdownRow(
                     std::string(sample.generator == RandomGenerator::kLcg15 ? "lcg15" : "philox") +
                         ", scaling " + scalingName(sample.scaling) + ", intensity " + std::string(name),
                     t)
                     .c_str(),
                 stdout);
      std::fflush(stdout);
      atIntensity += t;
    }
    std::fputs(markdownRow("**intensity " + std::string(name) + "**", atIntensity).c_str(), stdout);
    all += atIntensity;
  }
  std::fputs(markdownRow("**all**", all).c_str(), stdout);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  std::printf("\n%s\n%.1f s on %d threads\n", markdownPairs(all).c_str(), seconds, threads);
  for (const std::string& text : listedWhole)
    std::printf("listed, no crossing: %s\n", text.c_str());
  for (const std::string& text : passedCrossing)
    std::printf("PASSED BUT CROSSING: %s\n", text.c_str());
  return passedCrossing.empty() && all.pairs.unmatchedFaces == 0 ? 0 : 1;
}
