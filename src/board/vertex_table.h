#pragma once

#include <array>

#include <tetrastereo/board/point3.h>

namespace tetrastereo {

// Where vertex v of a Tetra is stored: point `point` of the lattice cell at
// `cell` from the Tetra's base cell (a, b, c), one column for even and one
// for odd Tetras.
struct VertexSource {
  std::array<int, 3> cell;
  int point;
};

struct VertexRow {
  VertexSource even;
  VertexSource odd;
};

// The vertices come as six squares of four, +z, -z, -x, +x, +y, -y, each
// running counter-clockwise seen from outside. An even Tetra's squares lie in
// the faces of its base cell; an odd Tetra's in the middle planes of the
// cells around the corner it is centred on.
inline constexpr std::array<VertexRow, kTetraVertexCount> kVertexTable{{
    {{{0, 0, 1}, 3}, {{1, 1, 1}, 5}},    //  0  square +z
    {{{0, 0, 1}, 0}, {{1, 1, 1}, 10}},   //  1
    {{{0, 0, 1}, 1}, {{0, 1, 1}, 7}},    //  2
    {{{0, 0, 1}, 2}, {{1, 0, 1}, 8}},    //  3
    {{{0, 0, 0}, 3}, {{1, 1, 0}, 5}},    //  4  square -z
    {{{0, 0, 0}, 2}, {{1, 0, 0}, 8}},    //  5
    {{{0, 0, 0}, 1}, {{0, 1, 0}, 7}},    //  6
    {{{0, 0, 0}, 0}, {{1, 1, 0}, 10}},   //  7
    {{{0, 0, 0}, 9}, {{0, 1, 1}, 4}},    //  8  square -x
    {{{0, 0, 0}, 8}, {{0, 1, 1}, 2}},    //  9
    {{{0, 0, 0}, 11}, {{0, 1, 0}, 6}},   // 10
    {{{0, 0, 0}, 10}, {{0, 0, 1}, 0}},   // 11
    {{{1, 0, 0}, 11}, {{1, 1, 0}, 6}},   // 12  square +x
    {{{1, 0, 0}, 8}, {{1, 1, 1}, 2}},    // 13
    {{{1, 0, 0}, 9}, {{1, 1, 1}, 4}},    // 14
    {{{1, 0, 0}, 10}, {{1, 0, 1}, 0}},   // 15
    {{{0, 1, 0}, 7}, {{1, 1, 1}, 1}},    // 16  square +y
    {{{0, 1, 0}, 4}, {{1, 1, 0}, 9}},    // 17
    {{{0, 1, 0}, 5}, {{0, 1, 1}, 3}},    // 18
    {{{0, 1, 0}, 6}, {{1, 1, 1}, 11}},   // 19
    {{{0, 0, 0}, 7}, {{1, 0, 1}, 1}},    // 20  square -y
    {{{0, 0, 0}, 6}, {{1, 0, 1}, 11}},   // 21
    {{{0, 0, 0}, 5}, {{0, 0, 1}, 3}},    // 22
    {{{0, 0, 0}, 4}, {{1, 0, 0}, 9}},    // 23
}};

// The Tetras that a lattice point belongs to, read backwards from the vertex
// table: point p of a cell is vertex `vertex` of the Tetra whose base cell
// lies `cell` below that cell. Every point has two even and two odd owners.
struct PointOwner {
  bool odd;
  std::array<int, 3> cell;
  int vertex;
};

inline constexpr int kOwnersPerPoint = 4;

constexpr std::array<std::array<PointOwner, kOwnersPerPoint>, 12> pointOwners() {
  std::array<std::array<PointOwner, kOwnersPerPoint>, 12> owners{};
  std::array<int, 12> found{};
  for (int v = 0; v < kTetraVertexCount; ++v) {
    const VertexRow& row = kVertexTable[v];
    owners[row.even.point][found[row.even.point]++] = {false, row.even.cell, v};
    owners[row.odd.point][found[row.odd.point]++] = {true, row.odd.cell, v};
  }
  return owners;
}

inline constexpr auto kPointOwners = pointOwners();

}  // namespace tetrastereo
