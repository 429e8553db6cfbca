/*
 * Checks what constructing a TetraBoard establishes before any lattice is generated: derived
 * counts and lengths, zeroed points, an identity strain and an emptied distribution file.
 * Configurations that must be refused print a message and end the process, so they run in a child
 * and are judged by output and exit status. The file tests share one file name in the working
 * directory, so each first puts that file into a known state.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include <tetrastereo/board/tetra_board.h>
#include "child_process.h"

namespace tetrastereo {
namespace {

using testing::runInChild;

// Throws when the file is missing, so a test that is not sure of the file asserts its existence
// first.
std::uintmax_t fileSize(const char* name) { return std::filesystem::file_size(name); }

TEST(BoardConstruction, ShippedBoardFields) {
  const TetraBoard board(3, 2, 2, 5.0);
  EXPECT_EQ(board.cellsX, 4);
  EXPECT_EQ(board.cellsY, 3);
  EXPECT_EQ(board.cellsZ, 3);
  // There is one more cell than Tetras along each axis and 12 points per cell: 4 * 3 * 3 * 12 =
  // 432. The capacity is 2 * 3 * 2 * 2 = 24.
  EXPECT_EQ(board.pointCount, 432);
  EXPECT_EQ(board.capacity, 24);
  EXPECT_EQ(board.tetraCapacity(), 24);
  EXPECT_EQ(board.halfGrain, 2.5);
  EXPECT_EQ(board.quarterGrain, 1.25);
  EXPECT_EQ(board.coplanarTolerance, 1e-9);
}

TEST(BoardConstruction, SmallestBoard) {
  const TetraBoard board(1, 1, 1, 1.0);
  EXPECT_EQ(board.pointCount, 96);
  EXPECT_EQ(board.tetraCapacity(), 2);
}

// The fixed experiment refuses counts beyond 32 bits; a board with wide
// counts holds them, and stores only the cells with grain vertices, here
// 301³ of 601³. Nothing is generated, so the storage is never touched.
TEST(BoardConstruction, WideCountsBeyondThirtyTwoBits) {
  const auto refused = testing::runInChild([] { TetraBoard board(600, 600, 600, 1.0); });
  EXPECT_EQ(refused.output, "low memory, aborted\n");
  EXPECT_EQ(refused.status, 1);
  BoardSetup wide;
  wide.distributionFileName = nullptr;
  wide.wideCounts = true;
  const TetraBoard board(600, 600, 600, 1.0, wide);
  EXPECT_EQ(board.pointCount, 601LL * 601 * 601 * 12);
  EXPECT_GT(board.pointCount, 2147483647LL);
  // This capacity, 432,000,000, still fits in 32 bits; it is the point count, 2,604,981,612, that
  // makes the fixed experiment refuse the board.
  EXPECT_EQ(board.tetraCapacity(), 2LL * 600 * 600 * 600);
  EXPECT_EQ(board.lattice.storedCount(), 301LL * 301 * 301 * 12);
  EXPECT_EQ(board.lattice.definedIndex({600, 600, 600}, 11), board.pointCount - 1);
}

TEST(BoardConstruction, StorageIsDefinedBeforeFirstUse) {
  const TetraBoard board(2, 3, 4, 1.0);
  for (std::int64_t n = 0; n < board.pointCount; ++n) {
    const Point3 p = board.point(n);
    ASSERT_EQ(p.x, 0.0);
    ASSERT_EQ(p.y, 0.0);
    ASSERT_EQ(p.z, 0.0);
  }
  const StrainMatrix identity{1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(board.strainMatrix, identity);
}

TEST(BoardConstruction, CreatesOrEmptiesTheDistributionFile) {
  std::filesystem::remove("thisVolumeDistri0505.dat");
  { const TetraBoard board(3, 2, 2, 5.0); }
  ASSERT_TRUE(std::filesystem::exists("thisVolumeDistri0505.dat"));
  EXPECT_EQ(fileSize("thisVolumeDistri0505.dat"), 0u);

  // The temporary stream closes at the end of the statement, so the text is on file before its
  // size is read.
  std::ofstream("thisVolumeDistri0505.dat") << "left over from an earlier run\n";
  ASSERT_GT(fileSize("thisVolumeDistri0505.dat"), 0u);
  { const TetraBoard board(1, 1, 1, 1.0); }
  EXPECT_EQ(fileSize("thisVolumeDistri0505.dat"), 0u);
}

TEST(BoardConstruction, AcceptsTheSmallestGrain) {
  const auto r = runInChild([] { const TetraBoard board(3, 2, 2, 1e-10); });
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.status, testing::kBodyReturned);
}

struct FatalCase {
  const char* name;
  std::function<void()> run;
  const char* message;
  int status;
};

constexpr const char* kGrainTooSmall = "grain size is too small, mission aborted\n";
constexpr const char* kNoTetras =
    "Not available for ordering zero number of tetrakaidecahedra, mission aborted\n";
constexpr const char* kLowMemory = "low memory, aborted\n";

TEST(BoardConstruction, RefusesBadConfigurations) {
  // Some rows pin the order and form of the checks. Two negative sizes have a positive product, so
  // testing the product's sign would not do. A bad grain is reported before a bad size. A size of
  // 1 << 30 gives a capacity of 2^31, one more than a 32-bit int holds, and the largest sizes have
  // a product near 2^93, beyond 64 bits too.
  const FatalCase cases[] = {
      {"grain below 1e-10", [] { TetraBoard(3, 2, 2, 9e-11); }, kGrainTooSmall, 1},
      {"zero grain", [] { TetraBoard(3, 2, 2, 0.0); }, kGrainTooSmall, 1},
      {"zero nx", [] { TetraBoard(0, 2, 2, 5.0); }, kNoTetras, 1},
      {"zero ny", [] { TetraBoard(3, 0, 2, 5.0); }, kNoTetras, 1},
      {"zero nz", [] { TetraBoard(3, 2, 0, 5.0); }, kNoTetras, 1},
      {"negative size", [] { TetraBoard(-3, 2, 2, 5.0); }, kNoTetras, 1},
      {"two negative sizes", [] { TetraBoard(-3, -2, 2, 5.0); }, kNoTetras, 1},
      {"grain and size both bad", [] { TetraBoard(0, 2, 2, 0.0); }, kGrainTooSmall, 1},
      {"capacity beyond 32 bits", [] { TetraBoard(1 << 30, 1, 1, 5.0); }, kLowMemory, 1},
      {"point count beyond 32 bits", [] { TetraBoard(700, 700, 700, 5.0); }, kLowMemory, 1},
      {"largest sizes", [] { TetraBoard(2147483647, 2147483647, 2147483647, 5.0); }, kLowMemory,
       1},
  };
  for (const auto& c : cases) {
    const auto r = runInChild(c.run);
    EXPECT_EQ(r.output, c.message) << c.name;
    EXPECT_EQ(r.status, c.status) << c.name;
  }
}

TEST(BoardConstruction, RefusedBoardWritesNoFile) {
  std::filesystem::remove("thisVolumeDistri0505.dat");
  // The child shares the working directory, so a file opened before the checks had passed would be
  // found below.
  runInChild([] { TetraBoard(0, 2, 2, 5.0); });
  runInChild([] { TetraBoard(700, 700, 700, 5.0); });
  EXPECT_FALSE(std::filesystem::exists("thisVolumeDistri0505.dat"));
}

#if !defined(__SANITIZE_ADDRESS__)
// The 401³ * 12 = 773,774,412 points fit in 32 bits, so the count check passes and the allocation
// itself has to fail. The limit is set in the child because it would otherwise bind the remaining
// tests. AddressSanitizer reserves far more address space than this limit allows, hence the guard
// around the test.
TEST(BoardConstruction, StorageThatCannotBeObtainedIsReported) {
  const auto r = runInChild([] {
    const rlim_t bytes = rlim_t{256} << 20;
    const rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    TetraBoard(400, 400, 400, 5.0);  // three arrays of 6 GB
  });
  EXPECT_EQ(r.output, kLowMemory);
  EXPECT_EQ(r.status, 1);
}
#endif

}  // namespace
}  // namespace tetrastereo
