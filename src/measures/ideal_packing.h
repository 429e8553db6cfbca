#pragma once

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/strain_matrix.h>

namespace tetrastereo {

// The crease length and surface area of one regular Tetra mapped by a
// matrix. In the perfect packing every grain is that Tetra, so the ratios of
// these measures between two matrices are the exact ratios of the aggregate.
struct TetraShape {
  double creaseLength;
  double surfaceArea;
};

TetraShape deformedTetraShape(const TetraVertices& regular, const StrainMatrix& strain,
                              double coplanarTolerance);

}  // namespace tetrastereo
