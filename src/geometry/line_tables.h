#pragma once

#include <array>

namespace tetrastereo {

// A line of the Tetra, from - to, that counts when the four test vertices
// (a, b, c, d in the argument order of the coplanarity test) are out of one
// plane, that is, when the surface folds along it.
struct LineRow {
  int from, to;
  std::array<int, 4> test;
};

inline constexpr int kEdgeCount = 36;
inline constexpr int kDiagonalCount = 30;

// The 36 edges: the four sides of each square (+z, -z, -x, +x, +y, -y), then
// the twelve edges where two hexagons meet. A test holds the edge's ends and,
// for each face at the edge, the third vertex of the fan triangle on it.
inline constexpr std::array<LineRow, kEdgeCount> kCreases{{
    {0, 1, {14, 1, 3, 0}},     {1, 2, {3, 1, 8, 2}},      {2, 3, {3, 1, 2, 11}},
    {3, 0, {21, 0, 1, 3}},     {5, 4, {23, 5, 7, 4}},     {5, 6, {7, 5, 11, 6}},
    {6, 7, {7, 5, 6, 10}},     {4, 7, {7, 12, 4, 5}},     {8, 9, {8, 18, 9, 10}},
    {9, 10, {8, 18, 9, 10}},   {10, 11, {8, 10, 6, 11}},  {8, 11, {8, 10, 11, 2}},
    {12, 13, {12, 7, 13, 14}}, {13, 14, {12, 13, 1, 14}}, {14, 15, {12, 14, 21, 15}},
    {12, 15, {12, 14, 15, 23}}, {16, 17, {16, 7, 17, 19}}, {17, 18, {19, 17, 10, 18}},
    {18, 19, {19, 17, 18, 8}}, {16, 19, {1, 16, 17, 19}}, {20, 21, {15, 21, 23, 20}},
    {21, 22, {23, 21, 11, 22}}, {22, 23, {23, 21, 22, 11}}, {20, 23, {15, 20, 21, 23}},
    {0, 14, {21, 14, 1, 0}},   {13, 16, {13, 7, 16, 1}},  {1, 19, {1, 16, 19, 8}},
    {4, 12, {12, 23, 4, 7}},   {7, 17, {7, 10, 17, 16}},  {6, 10, {6, 11, 10, 7}},
    {9, 18, {9, 8, 18, 10}},   {8, 2, {8, 11, 2, 1}},     {20, 15, {21, 20, 23, 15}},
    {23, 5, {23, 11, 5, 4}},   {11, 22, {21, 11, 23, 22}}, {3, 21, {21, 0, 3, 11}},
}};

// The 30 diagonals of the fans: the squares +z, +y, -z, -y, -x, +x (tested
// on their four corners), then the three diagonals of each hexagon (tested
// on the two fan triangles that share it).
inline constexpr std::array<LineRow, kDiagonalCount> kDiagonals{{
    {1, 3, {0, 1, 2, 3}},        {17, 19, {16, 17, 18, 19}},  {5, 7, {4, 5, 6, 7}},
    {21, 23, {20, 21, 22, 23}},  {8, 10, {8, 9, 10, 11}},     {12, 14, {12, 13, 14, 15}},
    {1, 14, {1, 0, 14, 13}},     {1, 13, {1, 14, 13, 16}},    {1, 16, {1, 13, 16, 19}},
    {23, 11, {23, 22, 11, 5}},   {11, 5, {23, 11, 6, 5}},     {11, 6, {5, 11, 10, 6}},
    {8, 1, {8, 2, 1, 19}},       {8, 19, {8, 1, 19, 18}},     {8, 18, {8, 19, 18, 9}},
    {23, 4, {23, 5, 4, 12}},     {23, 12, {23, 4, 12, 15}},   {23, 15, {23, 12, 15, 20}},
    {21, 15, {21, 20, 15, 14}},  {21, 14, {21, 15, 14, 0}},   {21, 0, {21, 14, 0, 3}},
    {10, 7, {10, 6, 7, 17}},     {10, 17, {10, 7, 17, 18}},   {10, 18, {10, 17, 18, 9}},
    {7, 16, {7, 17, 16, 13}},    {7, 13, {7, 16, 13, 12}},    {7, 12, {7, 13, 12, 4}},
    {11, 2, {11, 3, 2, 8}},      {11, 3, {11, 21, 3, 2}},     {11, 21, {11, 22, 21, 3}},
}};

}  // namespace tetrastereo
