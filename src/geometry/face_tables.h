#pragma once

#include <array>

namespace tetrastereo {

// A face as it is triangulated: a fan from its first vertex. For the regular
// Tetra every list runs counter-clockwise seen from outside.
struct Face {
  int count;
  std::array<int, 6> vertices;
};

inline constexpr int kFaceCount = 14;

// Six squares, then the eight hexagons named by the octant of their normal.
// The fans give 44 triangles and 30 diagonals, shared by area, volume and
// the folds of the line measures.
inline constexpr std::array<Face, kFaceCount> kFaces{{
    {4, {3, 0, 1, 2}},               // square +z
    {4, {7, 4, 5, 6}},               // square -z
    {4, {8, 9, 10, 11}},             // square -x
    {4, {12, 13, 14, 15}},           // square +x
    {4, {19, 16, 17, 18}},           // square +y
    {4, {23, 20, 21, 22}},           // square -y
    {6, {1, 0, 14, 13, 16, 19}},     // hexagon (+, +, +)
    {6, {7, 17, 16, 13, 12, 4}},     // hexagon (+, +, -)
    {6, {10, 9, 18, 17, 7, 6}},      // hexagon (-, +, -)
    {6, {8, 2, 1, 19, 18, 9}},       // hexagon (-, +, +)
    {6, {21, 20, 15, 14, 0, 3}},     // hexagon (+, -, +)
    {6, {23, 5, 4, 12, 15, 20}},     // hexagon (+, -, -)
    {6, {11, 10, 6, 5, 23, 22}},     // hexagon (-, -, -)
    {6, {11, 22, 21, 3, 2, 8}},      // hexagon (-, -, +)
}};

inline constexpr int kHexagonCount = [] {
  int hexagons = 0;
  for (const Face& face : kFaces) hexagons += face.count == 6 ? 1 : 0;
  return hexagons;
}();

// The same 44 fan triangles, each written clockwise seen from outside, so
// that (b - a) x (c - a) points inwards and a pyramid from the centre has a
// positive height. Listed in the order their volumes are added; the squares
// +z, -z and -y start from the other end of their diagonal.
inline constexpr int kFanTriangleCount = 44;

inline constexpr std::array<std::array<int, 3>, kFanTriangleCount> kVolumeTriangles{{
    {1, 0, 3},   {1, 3, 2},                                  // square +z
    {5, 4, 7},   {5, 7, 6},                                  // square -z
    {8, 10, 9},  {8, 11, 10},                                // square -x
    {12, 14, 13}, {12, 15, 14},                              // square +x
    {19, 17, 16}, {19, 18, 17},                              // square +y
    {21, 20, 23}, {21, 23, 22},                              // square -y
    {1, 19, 16}, {1, 16, 13}, {1, 13, 14}, {1, 14, 0},       // hexagon (+, +, +)
    {7, 4, 12},  {7, 12, 13}, {7, 13, 16}, {7, 16, 17},      // hexagon (+, +, -)
    {10, 6, 7},  {10, 7, 17}, {10, 17, 18}, {10, 18, 9},     // hexagon (-, +, -)
    {8, 9, 18},  {8, 18, 19}, {8, 19, 1},  {8, 1, 2},        // hexagon (-, +, +)
    {21, 3, 0},  {21, 0, 14}, {21, 14, 15}, {21, 15, 20},    // hexagon (+, -, +)
    {23, 20, 15}, {23, 15, 12}, {23, 12, 4}, {23, 4, 5},     // hexagon (+, -, -)
    {11, 22, 23}, {11, 23, 5}, {11, 5, 6},  {11, 6, 10},     // hexagon (-, -, -)
    {11, 8, 2},  {11, 2, 3},  {11, 3, 21}, {11, 21, 22},     // hexagon (-, -, +)
}};

// The face that each triangle of the volume table lies in: the triangles
// follow the faces' order, a face's count less two to each face.
inline constexpr std::array<int, kFanTriangleCount> kVolumeTriangleFaces = [] {
  std::array<int, kFanTriangleCount> faces{};
  int n = 0;
  for (int f = 0; f < kFaceCount; ++f)
    for (int k = 2; k < kFaces[f].count; ++k) faces[n++] = f;
  if (n != kFanTriangleCount) throw "the faces do not make the volume triangles";
  return faces;
}();

// The faces by the direction of their outward normal, for messages.
inline constexpr std::array<const char*, kFaceCount> kFaceNames{
    "square +z",         "square -z",         "square -x",         "square +x",
    "square +y",         "square -y",         "hexagon (+, +, +)", "hexagon (+, +, -)",
    "hexagon (-, +, -)", "hexagon (-, +, +)", "hexagon (+, -, +)", "hexagon (+, -, -)",
    "hexagon (-, -, -)", "hexagon (-, -, +)",
};

}  // namespace tetrastereo
