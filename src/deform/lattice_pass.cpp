#include <tetrastereo/deform/lattice_pass.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <tuple>
#include <utility>

#include <tetrastereo/board/fluctuation.h>
#include <tetrastereo/board/kernel_paths.h>
#include <tetrastereo/board/lattice_rows.h>
#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/vector_lanes.h>
#include <tetrastereo/board/vertex_table.h>
#include <tetrastereo/deform/grain_scaling.h>

// The packs are passed only between functions inlined into one another, so
// the calling convention for them, which differs with AVX, never applies.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace tetrastereo {
namespace {

constexpr std::int64_t kGrainsPerChunk = 1 << 12;

// The four grains that own each point of a cell, read backwards from the
// vertex table, in walk order: the owner whose base cell lies `cell` below
// the point's cell has the index 2 × (point's cell - cell) + (1 if odd).
// The order of the indices does not depend on the point's cell.
constexpr std::array<std::array<PointOwner, kOwnersPerPoint>, kPointsPerCell> ownersInWalkOrder() {
  auto owners = kPointOwners;
  const auto key = [](const PointOwner& o) {
    const int offset = o.odd ? 1 : 0;
    return std::make_tuple(offset - 2 * o.cell[0], offset - 2 * o.cell[1], offset - 2 * o.cell[2]);
  };
  for (auto& point : owners)
    for (int a = 1; a < kOwnersPerPoint; ++a)
      for (int b = a; b > 0 && key(point[b]) < key(point[b - 1]); --b)
        std::swap(point[b], point[b - 1]);
  return owners;
}

constexpr auto kOwnersInWalkOrder = ownersInWalkOrder();

// One factor per grain, in walk order, from the deviates at `start`, each
// chunk's deviates drawn at once.
void drawFactors(TetraBoard& board, const RandomSource& start, int type) {
  double* const factors = board.grainFactors.get();
  const std::int64_t grains = tetraCountOf(board.nx, board.ny, board.nz);
  forEachChunk(board.threadCount, grains, kGrainsPerChunk,
               [&](std::int64_t begin, std::int64_t end) {
                 RandomSource source = start.ahead(static_cast<std::uint64_t>(begin));
                 source.fill(factors + begin, static_cast<std::size_t>(end - begin));
                 for (std::int64_t g = begin; g < end; ++g)
                   factors[g] = scalingFactor(type, factors[g]);
               });
}

// The owners of the points of one row of cells along z: for each point of a
// cell and each of its owners in walk order, what stays the same along the
// row. Along the row an owner's index k, its walk position and its centre's
// z step with the cell, so that the point's moves are those of scaleTetras
// without a search.
class RowOwners {
 public:
  RowOwners(const TetraBoard& board, int cx, int cy) : board_(board) {
    const auto even = [](int n) -> std::int64_t { return (n + 1) / 2; };
    const auto odd = [](int n) -> std::int64_t { return n / 2; };
    for (int p = 0; p < kPointsPerCell; ++p)
      for (int o = 0; o < kOwnersPerPoint; ++o) {
        const PointOwner& owner = kOwnersInWalkOrder[p][o];
        Owner& row = owners_[p][o];
        const int offset = owner.odd ? 1 : 0;
        const int i = 2 * (cx - owner.cell[0]) + offset;
        const int j = 2 * (cy - owner.cell[1]) + offset;
        row.onBoard = i >= 0 && i < board.nx && j >= 0 && j < board.ny;
        row.cellBelow = owner.cell[2];
        row.odd = owner.odd;
        if (!row.onBoard) continue;
        // regularCenter: (i/2 + 0.5)·d for an even index, (i/2 + 1)·d for an odd one.
        const double half = owner.odd ? 1.0 : 0.5;
        row.x = (i / 2 + half) * board.grainSize;
        row.y = (j / 2 + half) * board.grainSize;
        row.half = half;
        // walkPosition at k = offset: the slabs before i, the rows before j.
        const std::int64_t before =
            even(i) * even(board.ny) * even(board.nz) + odd(i) * odd(board.ny) * odd(board.nz);
        row.firstPosition = before + (owner.odd ? (j - 1) / 2 * odd(board.nz) : j / 2 * even(board.nz));
      }
  }

  // The lanes of a pack: lane l holds point p of cell cz[l], scaled by the
  // grains of its own cell, visited in walk order, as `rule` combines their
  // pulls. A lane whose point belongs to no grain keeps it.
  template <class P>
  [[gnu::always_inline]] inline PackPoint<P> scaled(const int (&cz)[kLanesOf<P>], int p,
                                                    PackPoint<P> point,
                                                    GrainScalingRule rule) const {
    constexpr int lanes = kLanesOf<P>;
    const double* const factors = board_.grainFactors.get();
    const PackPoint<P> unscaled = point;
    PackPoint<P> sum{P{}, P{}, P{}};
    P pulls{};
    for (const Owner& owner : owners_[p]) {
      if (!owner.onBoard) continue;
      int step[lanes];
      bool inside[lanes];
      for (int l = 0; l < lanes; ++l) {
        step[l] = cz[l] - owner.cellBelow;  // k / 2
        const int k = 2 * step[l] + (owner.odd ? 1 : 0);
        inside[l] = k >= 0 && k < board_.nz;
      }
      const P steps = packFrom<P>([&](int l) { return static_cast<double>(step[l]); });
      // A lane outside the board takes a factor it does not use.
      const P factor = packFrom<P>(
          [&](int l) { return inside[l] ? factors[owner.firstPosition + step[l]] : 1.0; });
      const PackPoint<P> center{splat<P>(owner.x), splat<P>(owner.y),
                                (steps + owner.half) * board_.grainSize};
      const auto move = maskFrom<P>([&](int l) { return inside[l]; });
      const P pull = 1.0 - factor;
      const PackPoint<P>& from = rule == GrainScalingRule::kWalkOrder ? point : unscaled;
      const PackPoint<P> pulled{factor * from.x + pull * center.x,
                                factor * from.y + pull * center.y,
                                factor * from.z + pull * center.z};
      if (rule == GrainScalingRule::kWalkOrder) {
        point = {select(move, pulled.x, point.x), select(move, pulled.y, point.y),
                 select(move, pulled.z, point.z)};
      } else {
        sum = {select(move, sum.x + pulled.x, sum.x), select(move, sum.y + pulled.y, sum.y),
               select(move, sum.z + pulled.z, sum.z)};
        pulls = select(move, pulls + 1.0, pulls);
      }
    }
    if (rule == GrainScalingRule::kWalkOrder) return point;
    const auto owned = differs(pulls, 0.0);
    return {select(owned, sum.x / pulls, unscaled.x), select(owned, sum.y / pulls, unscaled.y),
            select(owned, sum.z / pulls, unscaled.z)};
  }

 private:
  struct Owner {
    bool onBoard = false;
    bool odd = false;
    int cellBelow = 0;
    double x = 0.0, y = 0.0, half = 0.0;
    std::int64_t firstPosition = 0;
  };
  const TetraBoard& board_;
  std::array<std::array<Owner, kOwnersPerPoint>, kPointsPerCell> owners_;
};

// Deviates are drawn for this many cells of a row at once.
constexpr int kCellsPerDraw = 16;

// What one preparation does to every row.
struct RowPass {
  const TetraBoard& board;
  RandomSource start;
  double intensity;
  bool scales;
  GrainScalingRule rule;
  bool strained;
};

// The stored points of the row of cells (cx, cy) along z, from point n on,
// whose deviates start at the row's first defined point `defined`: a pack of
// cells at a time, lane l holding point p of cell cz + l (lanes past the
// row repeat its last cell, whose results are dropped). Every lane takes the
// steps of the plain walks in their order: its regular position, its three
// deviates, its grains' scaling in walk order, the strain.
template <class P>
[[gnu::always_inline]] inline void prepareRow(const RowPass& pass, int cx, int cy,
                                              std::int64_t defined, std::int64_t n) {
  constexpr int lanes = kLanesOf<P>;
  const TetraBoard& board = pass.board;
  LatticeStore& lattice = const_cast<TetraBoard&>(board).lattice;
  double* const x = lattice.x();
  double* const y = lattice.y();
  double* const z = lattice.z();
  RandomSource source = pass.start.ahead(3 * static_cast<std::uint64_t>(defined));
  const RowOwners owners(board, cx, cy);
  const auto xs = quarterSteps(cx, board.grainSize, board.quarterGrain);
  const auto ys = quarterSteps(cy, board.grainSize, board.quarterGrain);
  const StrainMatrix& s = board.strainMatrix;
  const int rowCells = lattice.storedCells().z;
  // At intensity 0 every deviate's term is a zero, which leaves the regular
  // position, never -0, as it is: the deviates are not drawn.
  const bool still = pass.intensity == 0.0;
  std::array<double, 3 * kPointsPerCell * kCellsPerDraw> deviates;
  for (int first = 0; first < rowCells; first += kCellsPerDraw) {
    const int cells = std::min(kCellsPerDraw, rowCells - first);
    if (!still) source.fill(deviates.data(), static_cast<std::size_t>(3 * kPointsPerCell * cells));
    for (int c = 0; c < cells; c += lanes) {
      int local[lanes], cz[lanes];
      for (int l = 0; l < lanes; ++l) {
        local[l] = std::min(c + l, cells - 1);
        cz[l] = first + local[l];
      }
      // quarterSteps for each lane's cell.
      P zs[4];
      zs[0] = packFrom<P>([&](int l) { return cz[l] * board.grainSize; });
      for (int m = 1; m < 4; ++m) zs[m] = zs[m - 1] + board.quarterGrain;
      for (int p = 0; p < kPointsPerCell; ++p) {
        const CellPoint& offset = kCellPoints[p];
        PackPoint<P> point{splat<P>(xs[offset.x]), splat<P>(ys[offset.y]), zs[offset.z]};
        if (!still) {
          P u[3];
          for (int k = 0; k < 3; ++k)
            u[k] = packFrom<P>(
                [&](int l) { return deviates[3 * (kPointsPerCell * local[l] + p) + k]; });
          // fluctuated of fluctuation.h.
          const double scale = board.quarterGrain;
          point = {(u[0] - 0.5) * scale * pass.intensity + xs[offset.x],
                   (u[1] - 0.5) * scale * pass.intensity + ys[offset.y],
                   (u[2] - 0.5) * scale * pass.intensity + zs[offset.z]};
        }
        if (pass.scales) point = owners.scaled<P>(cz, p, point, pass.rule);
        if (pass.strained)
          point = {s[0] * point.x + s[1] * point.y + s[2] * point.z,
                   s[3] * point.x + s[4] * point.y + s[5] * point.z,
                   s[6] * point.x + s[7] * point.y + s[8] * point.z};
        for (int l = 0; l < std::min(lanes, cells - c); ++l) {
          const std::int64_t at = n + kPointsPerCell * (c + l) + p;
          x[at] = lane(point.x, l);
          y[at] = lane(point.y, l);
          z[at] = lane(point.z, l);
        }
      }
    }
    n += kPointsPerCell * cells;
  }
}

// One row per call, on the kernel path's lanes.
void prepareRowPlain(const RowPass& pass, int cx, int cy, std::int64_t defined, std::int64_t n) {
  prepareRow<Vector<double, 1>>(pass, cx, cy, defined, n);
}
void prepareRowSse2(const RowPass& pass, int cx, int cy, std::int64_t defined, std::int64_t n) {
  prepareRow<Vector<double, 2>>(pass, cx, cy, defined, n);
}
[[gnu::target("avx2"), gnu::flatten]] void prepareRowAvx2(const RowPass& pass, int cx, int cy,
                                                          std::int64_t defined, std::int64_t n) {
  prepareRow<Vector<double, 4>>(pass, cx, cy, defined, n);
}
[[gnu::target("avx2"), gnu::flatten]] void prepareRowAvx2x2(const RowPass& pass, int cx, int cy,
                                                            std::int64_t defined,
                                                            std::int64_t n) {
  prepareRow<Twin<Vector<double, 4>>>(pass, cx, cy, defined, n);
}
[[gnu::target("avx512f,avx512dq"), gnu::flatten]] void prepareRowAvx512(const RowPass& pass,
                                                                        int cx, int cy,
                                                                        std::int64_t defined,
                                                                        std::int64_t n) {
  prepareRow<Wide>(pass, cx, cy, defined, n);
}

// In the order of kKernelPaths.
constexpr std::array<void (*)(const RowPass&, int, int, std::int64_t, std::int64_t),
                     kKernelPaths.size()>
    kRowPaths{prepareRowPlain, prepareRowSse2, prepareRowAvx2, prepareRowAvx2x2,
              prepareRowAvx512};

std::uint64_t grainCount(const TetraBoard& board) {
  return static_cast<std::uint64_t>(tetraCountOf(board.nx, board.ny, board.nz));
}

}  // namespace

void scaleTetrasAtPoints(TetraBoard& board, int type, GrainScalingRule rule) {
  checkScalingType(type);
  const RandomSource start = board.randomSource;
  drawFactors(board, start, type);
  const int rowCells = board.lattice.storedCells().z;
  double* const x = board.lattice.x();
  double* const y = board.lattice.y();
  double* const z = board.lattice.z();
  forEachStoredRow(board, [&](int cx, int cy, std::int64_t, std::int64_t n) {
    const RowOwners owners(board, cx, cy);
    using Single = Vector<double, 1>;
    for (int cz = 0; cz < rowCells; ++cz)
      for (int p = 0; p < kPointsPerCell; ++p, ++n) {
        const int cell[1] = {cz};
        const PackPoint<Single> scaled =
            owners.scaled<Single>(cell, p, {Single{x[n]}, Single{y[n]}, Single{z[n]}}, rule);
        x[n] = lane(scaled.x, 0);
        y[n] = lane(scaled.y, 0);
        z[n] = lane(scaled.z, 0);
      }
  });
  const std::uint64_t grains = grainCount(board);
  board.lastDeviate = start.ahead(grains - 1).nextDeviate();
  board.randomSource.skip(grains);
}

void prepareLattice(TetraBoard& board, double randomIntensity, int scalingType,
                    GrainScalingRule rule, bool strained) {
  checkIntensity(randomIntensity);
  const bool scales = scalingType != kKeepGrainSize;
  if (scales) checkScalingType(scalingType);
  const RandomSource start = board.randomSource;
  const std::uint64_t fluctuationDraws = 3 * static_cast<std::uint64_t>(board.pointCount);
  if (scales) drawFactors(board, start.ahead(fluctuationDraws), scalingType);

  const RowPass pass{board, start, randomIntensity, scales, rule, strained};
  const auto row = kRowPaths[static_cast<std::size_t>(kernelPath())];
  forEachStoredRow(board, [&](int cx, int cy, std::int64_t defined, std::int64_t n) {
    row(pass, cx, cy, defined, n);
  });
  board.lattice.restartFromRegularPositions();
  board.lattice.recordFluctuation(start, randomIntensity);
  if (strained) board.lattice.recordStrain(board.strainMatrix);
  const std::uint64_t draws = fluctuationDraws + grainCount(board);
  board.lastDeviate = start.ahead(draws - 1).nextDeviate();
  board.randomSource.skip(draws);
}

}  // namespace tetrastereo
