#include "board/tetra_board.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <new>

#include "board/fatal.h"

namespace tetrastereo {
namespace {

constexpr const char* kGrainTooSmall = "grain size is too small, mission aborted\n";
constexpr const char* kNoTetras =
    "Not available for ordering zero number of tetrakaidecahedra, mission aborted\n";
constexpr const char* kLowMemory = "low memory, aborted\n";

constexpr double kSmallestGrain = 1e-10;

constexpr std::int64_t kLargestCount = std::numeric_limits<std::int32_t>::max();

// The product of positive factors, or 0 when it does not fit a 32-bit count.
std::int64_t countOrZero(std::initializer_list<std::int64_t> factors) {
  std::int64_t product = 1;
  for (const std::int64_t factor : factors) {
    if (product > kLargestCount / factor) return 0;
    product *= factor;
  }
  return product;
}

// Zero-filled, so that nothing reads an undefined coordinate.
std::unique_ptr<double[]> obtainCoordinates(int count) {
  return std::unique_ptr<double[]>(new (std::nothrow) double[static_cast<std::size_t>(count)]());
}

std::int64_t capacityOf(int nx, int ny, int nz) { return countOrZero({2, nx, ny, nz}); }

std::int64_t pointCountOf(int nx, int ny, int nz) {
  return countOrZero(
      {std::int64_t{nx} + 1, std::int64_t{ny} + 1, std::int64_t{nz} + 1, kPointsPerCell});
}

}  // namespace

bool boardCountsFit(int nx, int ny, int nz) {
  return nx >= 1 && ny >= 1 && nz >= 1 && capacityOf(nx, ny, nz) != 0 &&
         pointCountOf(nx, ny, nz) != 0;
}

TetraBoard::TetraBoard(int nx, int ny, int nz, double grainSize, const char* distributionFileName)
    : nx(nx), ny(ny), nz(nz), grainSize(grainSize) {
  if (grainSize < kSmallestGrain) fatal(kGrainTooSmall, 1);
  halfGrain = grainSize / 2;
  quarterGrain = grainSize / 4;

  // A size below 1 on any axis holds no Tetra; sizes whose counts do not fit
  // the 32-bit fields cannot be stored.
  if (nx < 1 || ny < 1 || nz < 1) fatal(kNoTetras, 1);
  const std::int64_t checkedCapacity = capacityOf(nx, ny, nz);
  const std::int64_t checkedPointCount = pointCountOf(nx, ny, nz);
  if (checkedCapacity == 0 || checkedPointCount == 0) fatal(kLowMemory, 1);

  capacity = static_cast<int>(checkedCapacity);
  cellsX = nx + 1;
  cellsY = ny + 1;
  cellsZ = nz + 1;
  pointCount = static_cast<int>(checkedPointCount);

  pointX = obtainCoordinates(pointCount);
  pointY = obtainCoordinates(pointCount);
  pointZ = obtainCoordinates(pointCount);
  if (!pointX || !pointY || !pointZ) fatal(kLowMemory, 1);

  // Created or emptied; a failure to open shows when a report writes to it.
  if (distributionFileName != nullptr)
    distributionFile.open(distributionFileName, std::ios::out | std::ios::trunc);
}

void TetraBoard::setThreadCount(int threads) {
  threadCount = threads < 1 ? 1 : threads;
  if (threadCount == 1 || !parallelWork.walk.empty()) return;
  try {
    parallelWork = buildParallelWork(nx, ny, nz);
  } catch (const std::bad_alloc&) {
    fatal(kLowMemory, 1);
  }
}

}  // namespace tetrastereo
