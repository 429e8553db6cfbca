#include <tetrastereo/board/tetra_board.h>

#include <cstdint>
#include <initializer_list>
#include <limits>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/tetra_index.h>

namespace tetrastereo {
namespace {

constexpr const char* kGrainTooSmall = "grain size is too small, mission aborted\n";
constexpr const char* kNoTetras =
    "Not available for ordering zero number of tetrakaidecahedra, mission aborted\n";
constexpr const char* kLowMemory = "low memory, aborted\n";

constexpr double kSmallestGrain = 1e-10;

// The product of positive factors, or 0 when it exceeds `largest`.
std::int64_t productOrZero(std::initializer_list<std::int64_t> factors, std::int64_t largest) {
  std::int64_t product = 1;
  for (const std::int64_t factor : factors) {
    if (product > largest / factor) return 0;
    product *= factor;
  }
  return product;
}

constexpr std::int64_t kLargest32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t kLargest64 = std::numeric_limits<std::int64_t>::max();

std::int64_t capacityOf(int nx, int ny, int nz, std::int64_t largest) {
  return productOrZero({2, nx, ny, nz}, largest);
}

std::int64_t pointCountOf(int nx, int ny, int nz, std::int64_t largest) {
  return productOrZero(
      {std::int64_t{nx} + 1, std::int64_t{ny} + 1, std::int64_t{nz} + 1, kPointsPerCell}, largest);
}

CellIndex storedCellsOf(int nx, int ny, int nz) {
  return {cellsWithGrains(nx), cellsWithGrains(ny), cellsWithGrains(nz)};
}

}  // namespace

bool boardCountsFit(int nx, int ny, int nz) {
  return nx >= 1 && ny >= 1 && nz >= 1 && capacityOf(nx, ny, nz, kLargest32) != 0 &&
         pointCountOf(nx, ny, nz, kLargest32) != 0;
}

std::uint64_t latticeBytes(int nx, int ny, int nz) {
  const CellIndex stored = storedCellsOf(nx, ny, nz);
  const std::int64_t grains = tetraCountOf(nx, ny, nz);
  const std::int64_t points =
      productOrZero({stored.x, stored.y, stored.z, kPointsPerCell}, kLargest64 / 32);
  if (points == 0 || grains > kLargest64 / 32) return 0;
  return static_cast<std::uint64_t>(points) * 3 * sizeof(double) +
         static_cast<std::uint64_t>(grains) * sizeof(double);
}

TetraBoard::TetraBoard(int nx, int ny, int nz, double grainSize, const BoardSetup& setup)
    : nx(nx), ny(ny), nz(nz), grainSize(grainSize), coplanarTolerance(setup.coplanarTolerance) {
  if (grainSize < kSmallestGrain) fatal(kGrainTooSmall, 1);
  halfGrain = grainSize / 2;
  quarterGrain = grainSize / 4;

  // A size below 1 on any axis holds no Tetra; sizes whose counts do not fit
  // the fields cannot be stored.
  if (nx < 1 || ny < 1 || nz < 1) fatal(kNoTetras, 1);
  // The defined cells along each axis, n + 1, are ints.
  constexpr int kLargestSize = std::numeric_limits<int>::max() - 1;
  if (nx > kLargestSize || ny > kLargestSize || nz > kLargestSize) fatal(kLowMemory, 1);
  const std::int64_t largest = setup.wideCounts ? kLargest64 : kLargest32;
  capacity = capacityOf(nx, ny, nz, largest);
  pointCount = pointCountOf(nx, ny, nz, largest);
  if (capacity == 0 || pointCount == 0) fatal(kLowMemory, 1);
  cellsX = nx + 1;
  cellsY = ny + 1;
  cellsZ = nz + 1;

  grainFactors = obtainZeroed(tetraCountOf(nx, ny, nz));
  if (!lattice.allocate({cellsX, cellsY, cellsZ}, storedCellsOf(nx, ny, nz)) || !grainFactors)
    fatal(kLowMemory, 1);

  // Created or emptied; a failure to open shows when a report writes to it.
  if (setup.distributionFileName != nullptr)
    distributionFile.open(setup.distributionFileName, std::ios::out | std::ios::trunc);
}

void TetraBoard::setThreadCount(int threads) { threadCount = threads < 1 ? 1 : threads; }

}  // namespace tetrastereo
