#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <optional>

#include "board/parallel_work.h"
#include "board/point3.h"
#include "deform/random_source.h"
#include "deform/strain_matrix.h"

namespace tetrastereo {

// Each cubic lattice cell owns 12 lattice points.
inline constexpr int kPointsPerCell = 12;

// The name of the volume histogram, in the working directory.
inline constexpr const char* kDistributionFileName = "thisVolumeDistri0505.dat";

// Whether sizes of at least 1 give counts that the board's 32-bit fields hold.
bool boardCountsFit(int nx, int ny, int nz);

// The aggregate: a body-centred-cubic packing of Tetras whose vertices are
// stored once, as lattice points shared by the grains that meet there, with
// the scratch copy of the one Tetra being worked on and the deformation.
//
// The member operations live with their subsystem: lattice and addressing in
// board/, measures of the scratch Tetra in geometry/, deformation and
// randomisation in deform/, totals and reports in measures/.
class TetraBoard {
 public:
  // Ends the process with a message when the grain size or the board sizes
  // cannot make a board, or when its storage cannot be obtained. A driver
  // that never writes the volume histogram passes no file name for it, so
  // that building the board leaves the working directory alone.
  TetraBoard(int nx, int ny, int nz, double grainSize,
             const char* distributionFileName = kDistributionFileName);
  TetraBoard(const TetraBoard&) = delete;
  TetraBoard& operator=(const TetraBoard&) = delete;

  int tetraCapacity() const { return capacity; }

  // How many threads the whole-board operations may use; 1 runs the plain
  // single-threaded code. Results are the same bits for every count. Call it
  // before a run: more than one thread builds the per-grain work lists.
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

  // Configuration, set once by construction.
  int pointCount = 0;
  int nx = 0;
  int ny = 0;
  int nz = 0;
  int capacity = 0;
  int cellsX = 0;
  int cellsY = 0;
  int cellsZ = 0;
  double grainSize = 0.0;
  double quarterGrain = 0.0;
  double halfGrain = 0.0;
  Point3 tetraCenter;
  double coplanarTolerance = 1e-9;
  float dumpExtent = 0.0f;
  int threadCount = 1;
  // Counts the changes of the lattice points made through the board's
  // operations; the multi-threaded totals reuse per-grain measures of the
  // same version. Write the points through those operations.
  std::uint64_t latticeVersion = 0;
  ParallelWork parallelWork;

  // Lattice point n is (pointX[n], pointY[n], pointZ[n]).
  std::unique_ptr<double[]> pointX;
  std::unique_ptr<double[]> pointY;
  std::unique_ptr<double[]> pointZ;
  TetraVertices tetraVertices{};
  StrainMatrix strainMatrix = kIdentityStrain;

 private:
  // scatterTetra without counting the change, for many grains at once.
  void writeTetra(int i, int j, int k, const TetraVertices& vertices);
  void measureSurfacesInParallel();
  template <typename Add>
  void forEachTetraSurface(Add add);
  void scalePointsOfCell(int cx, int cy, int cz);
};

}  // namespace tetrastereo
