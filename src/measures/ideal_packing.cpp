#include <tetrastereo/measures/ideal_packing.h>

#include <tetrastereo/geometry/tetra_measures.h>

namespace tetrastereo {

TetraShape deformedTetraShape(const TetraVertices& regular, const StrainMatrix& strain,
                              double coplanarTolerance) {
  TetraVertices deformed;
  for (int v = 0; v < kTetraVertexCount; ++v) deformed[v] = strained(strain, regular[v]);
  return {creaseLength(deformed, coplanarTolerance), surfaceArea(deformed)};
}

}  // namespace tetrastereo
