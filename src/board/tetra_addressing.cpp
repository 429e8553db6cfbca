#include <array>
#include <cstdint>
#include <optional>

#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/vertex_table.h>

namespace tetrastereo {
namespace {

constexpr const char* kOutOfBoard = "the Tetra that you requested is out of board, aborted\n";
constexpr const char* kMixedParity =
    "the Tetra that you requested is neither odd nor even, aborted\n";

// Where each of the Tetra's 24 vertices is stored. The cells of every Tetra
// on the board are stored ones.
using VertexIndices = std::array<std::int64_t, kTetraVertexCount>;

VertexIndices vertexIndices(const TetraBoard& board, int i, int j, int k, TetraParity parity) {
  const bool odd = parity == TetraParity::kOdd;
  const int a = odd ? (i - 1) / 2 : i / 2;
  const int b = odd ? (j - 1) / 2 : j / 2;
  const int c = odd ? (k - 1) / 2 : k / 2;
  const std::int64_t base = board.lattice.storedIndex({a, b, c}, 0);
  const std::int64_t* const offsets = board.lattice.tetraOffsets(odd);
  VertexIndices indices{};
  for (int v = 0; v < kTetraVertexCount; ++v) indices[v] = base + offsets[v];
  return indices;
}

bool onBoard(const TetraBoard& board, int i, int j, int k) {
  return 0 <= i && i < board.nx && 0 <= j && j < board.ny && 0 <= k && k < board.nz;
}

TetraParity checkedParity(int i, int j, int k) {
  const TetraParity parity = tetraParity(i, j, k);
  if (parity == TetraParity::kMixed) fatal(kMixedParity, 1);
  return parity;
}

}  // namespace

void TetraBoard::gatherTetra(int i, int j, int k, TetraVertices& vertices) const {
  if (!onBoard(*this, i, j, k)) fatal(kOutOfBoard, 1);
  const VertexIndices indices = vertexIndices(*this, i, j, k, checkedParity(i, j, k));
  const double* const x = lattice.x();
  const double* const y = lattice.y();
  const double* const z = lattice.z();
  for (int v = 0; v < kTetraVertexCount; ++v) {
    const std::int64_t n = indices[v];
    vertices[v] = {x[n], y[n], z[n]};
  }
}

// The exact inverse of gatherTetra. The board test follows the parity test so
// that a store never writes outside the lattice.
void TetraBoard::scatterTetra(int i, int j, int k, const TetraVertices& vertices) {
  const TetraParity parity = checkedParity(i, j, k);
  if (!onBoard(*this, i, j, k)) fatal(kOutOfBoard, 1);
  const VertexIndices indices = vertexIndices(*this, i, j, k, parity);
  double* const x = lattice.x();
  double* const y = lattice.y();
  double* const z = lattice.z();
  for (int v = 0; v < kTetraVertexCount; ++v) {
    const std::int64_t n = indices[v];
    x[n] = vertices[v].x;
    y[n] = vertices[v].y;
    z[n] = vertices[v].z;
  }
}

void TetraBoard::fetchTetra(int i, int j, int k) { gatherTetra(i, j, k, tetraVertices); }

void TetraBoard::storeTetra(int i, int j, int k) { scatterTetra(i, j, k, tetraVertices); }

// The centre in the regular packing, whatever the lattice points hold: even
// Tetras at cell centres, odd ones at cell corners.
std::optional<Point3> TetraBoard::regularCenter(int i, int j, int k) const {
  switch (tetraParity(i, j, k)) {
    case TetraParity::kOdd:
      return Point3{(i / 2 + 1) * grainSize, (j / 2 + 1) * grainSize, (k / 2 + 1) * grainSize};
    case TetraParity::kEven:
      return Point3{(i / 2 + 0.5) * grainSize, (j / 2 + 0.5) * grainSize,
                    (k / 2 + 0.5) * grainSize};
    case TetraParity::kMixed:
      break;
  }
  return std::nullopt;
}

void TetraBoard::computeCenter(int i, int j, int k) {
  if (const auto center = regularCenter(i, j, k)) tetraCenter = *center;
}

}  // namespace tetrastereo
