#pragma once

#include <array>
#include <cstdint>

#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/line_tables.h>

namespace tetrastereo {

// Across each face of the face table lies one other grain: the Tetra two
// index steps away along the square's axis, or one step along each axis
// into the hexagon's octant. Where that Tetra is on the board the face is a
// grain boundary shared by two grains; where it is not, the face is part of
// the aggregate's free outer surface.
inline constexpr std::array<std::array<int, 3>, kFaceCount> kFaceNeighbours{{
    {0, 0, 2},    // square +z
    {0, 0, -2},   // square -z
    {-2, 0, 0},   // square -x
    {2, 0, 0},    // square +x
    {0, 2, 0},    // square +y
    {0, -2, 0},   // square -y
    {1, 1, 1},    // hexagon (+, +, +)
    {1, 1, -1},   // hexagon (+, +, -)
    {-1, 1, -1},  // hexagon (-, +, -)
    {-1, 1, 1},   // hexagon (-, +, +)
    {1, -1, 1},   // hexagon (+, -, +)
    {1, -1, -1},  // hexagon (+, -, -)
    {-1, -1, -1}, // hexagon (-, -, -)
    {-1, -1, 1},  // hexagon (-, -, +)
}};

// Whether the face's vertex cycle runs along the edge a-b.
constexpr bool faceHasEdge(const Face& face, int a, int b) {
  for (int n = 0; n < face.count; ++n) {
    const int from = face.vertices[n], to = face.vertices[(n + 1) % face.count];
    if ((from == a && to == b) || (from == b && to == a)) return true;
  }
  return false;
}

// The two faces that meet at each edge of the crease table. Three grains
// meet at an edge: this one and the two across those faces.
constexpr std::array<std::array<int, 2>, kEdgeCount> creaseFaces() {
  std::array<std::array<int, 2>, kEdgeCount> faces{};
  for (int e = 0; e < kEdgeCount; ++e) {
    int found = 0;
    for (int f = 0; f < kFaceCount; ++f)
      if (faceHasEdge(kFaces[f], kCreases[e].from, kCreases[e].to)) {
        if (found == 2) throw "an edge lies on more than two faces";
        faces[e][found++] = f;
      }
    if (found != 2) throw "an edge does not lie on two faces";
  }
  return faces;
}

inline constexpr auto kCreaseFaces = creaseFaces();

// The face whose fan each row of the diagonal table lies in.
constexpr std::array<int, kDiagonalCount> diagonalFaces() {
  std::array<int, kDiagonalCount> faces{};
  for (int d = 0; d < kDiagonalCount; ++d) {
    faces[d] = -1;
    for (int f = 0; f < kFaceCount; ++f) {
      const Face& face = kFaces[f];
      for (int n = 2; n + 1 < face.count; ++n) {
        const int apex = face.vertices[0], other = face.vertices[n];
        if ((kDiagonals[d].from == apex && kDiagonals[d].to == other) ||
            (kDiagonals[d].from == other && kDiagonals[d].to == apex))
          faces[d] = f;
      }
    }
    if (faces[d] < 0) throw "a diagonal lies in no fan";
  }
  return faces;
}

inline constexpr auto kDiagonalFaces = diagonalFaces();

// One bit per face of the face table, set where the face is shared.
using SharedFaces = std::uint16_t;
inline constexpr SharedFaces kAllFacesShared = (1u << kFaceCount) - 1;

// The faces of the Tetra (i, j, k) that it shares with another grain of an
// nx × ny × nz board.
constexpr SharedFaces sharedFaces(int nx, int ny, int nz, int i, int j, int k) {
  if (i >= 2 && i + 2 < nx && j >= 2 && j + 2 < ny && k >= 2 && k + 2 < nz)
    return kAllFacesShared;  // every neighbour is at most two index steps away
  SharedFaces shared = 0;
  for (int f = 0; f < kFaceCount; ++f) {
    const int ni = i + kFaceNeighbours[f][0], nj = j + kFaceNeighbours[f][1],
              nk = k + kFaceNeighbours[f][2];
    if (0 <= ni && ni < nx && 0 <= nj && nj < ny && 0 <= nk && nk < nz)
      shared = static_cast<SharedFaces>(shared | (1u << f));
  }
  return shared;
}

constexpr bool isShared(SharedFaces shared, int face) { return (shared >> face) & 1u; }

// A crease edge is a triple line inside the aggregate when the grains across
// both of its faces are on the board; a diagonal when its face is shared.
constexpr bool isInnerCrease(SharedFaces shared, int edge) {
  return isShared(shared, kCreaseFaces[edge][0]) && isShared(shared, kCreaseFaces[edge][1]);
}
constexpr bool isInnerDiagonal(SharedFaces shared, int diagonal) {
  return isShared(shared, kDiagonalFaces[diagonal]);
}

}  // namespace tetrastereo
