#pragma once

#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/geometry/face_tables.h>

namespace tetrastereo::testing {

// A board whose scratch holds the regular Tetra (0, 0, 0) with its centre.
inline void fetchRegularTetra(TetraBoard& board) {
  board.generateLattice();
  board.fetchTetra(0, 0, 0);
  board.computeCenter(0, 0, 0);
}

// A face's centroid as the plain mean of its corners, apart from the
// library's sums in any order.
inline Point3 meanOfCorners(const TetraVertices& v, const Face& face) {
  Point3 mean{};
  for (int n = 0; n < face.count; ++n) {
    mean.x += v[face.vertices[n]].x / face.count;
    mean.y += v[face.vertices[n]].y / face.count;
    mean.z += v[face.vertices[n]].z / face.count;
  }
  return mean;
}

}  // namespace tetrastereo::testing
