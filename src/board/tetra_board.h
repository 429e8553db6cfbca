#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>

#include <tetrastereo/board/lattice_store.h>
#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/random_source.h>
#include <tetrastereo/board/strain_matrix.h>

namespace tetrastereo {

// The name of the volume histogram, in the working directory.
inline constexpr const char* kDistributionFileName = "thisVolumeDistri0505.dat";

// The fixed tolerance of the coplanarity test, in the unit of length cubed.
inline constexpr double kCoplanarTolerance = 1e-9;

// How a board is built beyond its sizes. The defaults are the fixed
// experiment's.
struct BoardSetup {
  // The volume histogram's file, created or emptied when the board is built;
  // a driver that never writes the histogram passes nullptr, so that building
  // the board leaves the working directory alone.
  const char* distributionFileName = kDistributionFileName;
  double coplanarTolerance = kCoplanarTolerance;
  // The fixed experiment refuses a board whose counts do not fit 32 bits
  // with "low memory"; a board with wide counts is refused only when its
  // storage cannot be obtained.
  bool wideCounts = false;
};

// Whether sizes of at least 1 give counts that 32-bit fields hold.
bool boardCountsFit(int nx, int ny, int nz);

// The bytes a board of these sizes obtains for its lattice, or 0 when the
// number does not fit a size.
std::uint64_t latticeBytes(int nx, int ny, int nz);

// The aggregate: a body-centred-cubic packing of Tetras whose vertices are
// stored once, as lattice points shared by the grains that meet there, with
// the scratch copy of the one Tetra being worked on and the deformation.
//
// The member operations live with their subsystem: lattice and addressing in
// board/, measures of the scratch Tetra in geometry/, deformation and
// randomisation in deform/, totals and reports in measures/. The members are
// the experiment's plain walks, one Tetra at a time; measures/ and deform/
// also hold batched forms of the same work, the same bits, for large boards.
class TetraBoard {
 public:
  // Ends the process with a message when the grain size or the board sizes
  // cannot make a board, or when its storage cannot be obtained.
  TetraBoard(int nx, int ny, int nz, double grainSize, const BoardSetup& setup = {});
  TetraBoard(const TetraBoard&) = delete;
  TetraBoard& operator=(const TetraBoard&) = delete;

  std::int64_t tetraCapacity() const { return capacity; }

  // How many threads the whole-lattice operations and the batched forms may
  // use, where a thread pool is installed (board/thread_pool.h). Results are
  // the same bits for every count.
  void setThreadCount(int threads);

  // Lattice points and Tetra addressing. fetchTetra and storeTetra work on
  // the board's scratch; gatherTetra, scatterTetra and regularCenter on the
  // caller's storage, so that many Tetras can be worked on at once.
  void generateLattice();
  void fetchTetra(int i, int j, int k);
  void storeTetra(int i, int j, int k);
  void computeCenter(int i, int j, int k);
  void gatherTetra(int i, int j, int k, TetraVertices& vertices) const;
  void scatterTetra(int i, int j, int k, const TetraVertices& vertices);
  std::optional<Point3> regularCenter(int i, int j, int k) const;

  // Lattice point n of the defined lattice, 0 <= n < pointCount, stored or
  // produced from the record of what was done to it.
  Point3 point(std::int64_t n) const;

  // Primitives on the scratch vertices, by vertex number.
  double distance(int i, int j) const;
  double triangleArea(int a, int b, int c) const;
  double quadArea(int a, int b, int c, int d) const;
  double hexagonArea(int a, int b, int c, int d, int e, int f) const;
  bool isCoplanar(int a, int b, int c, int d) const;
  double pyramidVolume(int a, int b, int c) const;

  // Measures of the scratch Tetra.
  double tetraSurfaceArea() const;
  double tetraVolume();
  double regularSurfaceArea() const;
  double tetraCreaseLength() const;
  double tetraDiagonalLength() const;
  double tetraLineLength() const;
  double tetraLineCreasePart() const;
  double tetraLineDiagonalPart() const;
  double regularEdgeLength() const;

  // Deformation.
  void setStrainMatrix(double s11, double s12, double s13, double s21, double s22, double s23,
                       double s31, double s32, double s33);
  void setPlaneStrain(double s11);
  void setUniaxialX(double s11);
  void setUniaxialZ(double s33);
  void setShear(double shear);
  void applyStrain();
  void deformCenter();

  // Randomisation.
  double randomDeviate();
  void fluctuate(double randomIntensity);
  void scaleTetras(int type);
  void scaleTetrasByMeanPull(int type);
  void scaleTetra(int i, int j, int k, double factor);
  void keepTetraSizes();

  // Totals over every Tetra, weighted by how many Tetras share each part.
  double totalBoundaryArea();
  double totalCreaseLength();
  double totalDiagonalLength();
  double totalLineLength();
  double totalVolume();

  // File reports.
  void writeVolumeDistribution();
  void dumpVertices(const char* fileName);

  // The process's one random source; a driver may choose its generator and
  // starting state.
  RandomSource randomSource;
  double lastDeviate = 0.0;
  std::ofstream dumpFile;
  std::ofstream distributionFile;

  // Configuration, set once by construction. The counts are those of the
  // defined lattice, whatever the store holds.
  std::int64_t pointCount = 0;
  int nx = 0;
  int ny = 0;
  int nz = 0;
  std::int64_t capacity = 0;
  int cellsX = 0;
  int cellsY = 0;
  int cellsZ = 0;
  double grainSize = 0.0;
  double quarterGrain = 0.0;
  double halfGrain = 0.0;
  Point3 tetraCenter;
  double coplanarTolerance = kCoplanarTolerance;
  float dumpExtent = 0.0f;
  int threadCount = 1;

  LatticeStore lattice;
  // One slot per grain, in walk order, for the factors of the batched grain
  // scaling; written and read within one operation.
  ZeroedBlock grainFactors;
  TetraVertices tetraVertices{};
  StrainMatrix strainMatrix = kIdentityStrain;
};

}  // namespace tetrastereo
