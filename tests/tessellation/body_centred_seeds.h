#pragma once

#include <tetrastereo/tessellation/seeds.h>

namespace tetrastereo::testing {

// A periodic box of cubes^3 cubes of edge `edge`, a seed at every cube's
// corner and centre: the packing's regular grain centres for grain size
// `edge`, whose Voronoi cells are its Tetras.
inline TessellationSeeds bodyCentredSeeds(int cubes, double edge) {
  TessellationSeeds seeds;
  seeds.side = cubes * edge;
  for (int i = 0; i < cubes; ++i)
    for (int j = 0; j < cubes; ++j)
      for (int k = 0; k < cubes; ++k) {
        seeds.positions.push_back({i * edge, j * edge, k * edge});
        seeds.positions.push_back({(i + 0.5) * edge, (j + 0.5) * edge, (k + 0.5) * edge});
      }
  return seeds;
}

}  // namespace tetrastereo::testing
