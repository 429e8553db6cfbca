#include <cmath>
#include <iostream>

#include "board/fatal.h"
#include "board/tetra_board.h"
#include "board/tetra_index.h"

namespace tetrastereo {
namespace {

constexpr const char* kIntensityOutOfRange =
    "randomIntensity too large, should be within -1 and 1, aborted\n";
constexpr const char* kUndefinedScaling = "the case has not beed defined, aborted\n";

bool isScalingType(int type) { return type >= 1 && type <= 4; }

// The shrink factor in [0, 1] that each type makes of a uniform deviate u.
double scalingFactor(int type, double u) {
  switch (type) {
    case 1:
      return u;
    case 2:
      return std::sqrt(u);
    case 3:
      return std::sqrt(std::sqrt(u));
    default:  // 4: exp(-2 (u - 1)^2), from e^-2 up to 1
      return 1 / std::exp((u - 1.0) * 2.0 * (u - 1.0));
  }
}

}  // namespace

double TetraBoard::randomDeviate() {
  lastDeviate = randomSource.next() * 1.0 / 32767.0;
  return lastDeviate;
}

// Each lattice point is shared by the Tetras that meet there, so moving it
// warps their faces and keeps them joined. Three deviates are drawn per point
// whatever the intensity.
void TetraBoard::fluctuate(double randomIntensity) {
  if (randomIntensity < -1 || randomIntensity > 1) fatal(kIntensityOutOfRange, 1);
  double* const coordinates[] = {pointX.get(), pointY.get(), pointZ.get()};
  for (int n = 0; n < pointCount; ++n)
    for (double* axis : coordinates)
      axis[n] = (randomDeviate() - 0.5) * quarterGrain * randomIntensity + axis[n];
}

// Each Tetra is stored back before the next is gathered, so a shared vertex
// moves towards each of its Tetras' centres in turn, in walk order.
void TetraBoard::scaleTetras(int type) {
  forEachTetra(nx, ny, nz, [&](int i, int j, int k) {
    fetchTetra(i, j, k);
    if (!isScalingType(type)) {
      std::cout << kUndefinedScaling;
      endProcess(1);
    }
    scaleTetra(i, j, k, scalingFactor(type, randomDeviate()));
  });
}

// A scaling factor of 1 for every grain: one deviate drawn per Tetra, as the
// scaling laws draw, and no vertex moved.
void TetraBoard::keepTetraSizes() {
  forEachTetra(nx, ny, nz, [&](int, int, int) { randomDeviate(); });
}

void TetraBoard::scaleTetra(int i, int j, int k, double factor) {
  computeCenter(i, j, k);
  const double pull = 1 - factor;
  for (Point3& vertex : tetraVertices) {
    vertex.x = factor * vertex.x + pull * tetraCenter.x;
    vertex.y = factor * vertex.y + pull * tetraCenter.y;
    vertex.z = factor * vertex.z + pull * tetraCenter.z;
  }
  storeTetra(i, j, k);
}

}  // namespace tetrastereo
