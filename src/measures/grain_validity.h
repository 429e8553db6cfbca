#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include <tetrastereo/board/point3.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/geometry/face_neighbours.h>

namespace tetrastereo {

// Which grains of a board are broken: their surface encloses a negative
// volume, crosses itself, or crosses a neighbour's. A grain whose surface
// encloses exactly no volume, one that the scaling shrank onto its centre
// with a factor of 0, is degenerate, not broken, when it crosses nothing:
// its neighbours meet where it was and the aggregate stays whole.
//
// Crossings are decided exactly (geometry/surface_crossing.h), but only
// where one can be: a grain star-shaped about its centre cannot cross
// itself, and the grains of an aggregate whose every grain is whole and
// whose outer surface does not fold cannot overlap, since the shared faces
// cancel between neighbours and each point of the aggregate lies inside as
// many grains, counted with their orientation, as the outer surface winds
// about it. So the exact tests run about the suspects only: a grain not
// star-shaped about its centre is tested against itself, and where it
// crosses itself its neighbours are tested against each other; a grain of
// the free surface with a free triangle that does not face away from the
// centre of the position across it, where the outer surface may fold, has
// its neighbours tested against each other and against it, and so has a
// grain of no volume, which is tested against itself too.
enum class Fault : std::uint8_t {
  kNegativeVolume,  // the enclosed volume is negative (or not a number)
  kCrossesItself,   // two of its own triangles cross
  kCrossesAnother,  // a triangle of it crosses one of another grain
};

struct BrokenGrain {
  std::int64_t grain;  // walk position
  Fault fault;
  std::int64_t other;  // the grain it crosses, or -1
};

// Whether a free triangle of the grain (i, j, k), whose vertices are v and
// whose shared faces are `shared`, fails to face away from the deformed
// regular centre of the position across its face.
bool foldsOutward(const TetraBoard& board, int i, int j, int k, const TetraVertices& v,
                  SharedFaces shared);

// A grain whose surface may cross: why it is suspected.
struct Suspect {
  std::int64_t grain;  // walk position
  bool starShaped;     // else not star-shaped about its centre
  bool foldsOutward;   // a free triangle may fold into a neighbour
};

// The grains that cross themselves or one another about the suspects, as
// above; each broken grain once, in walk order, with its first fault
// (itself before another, the other grain with the lowest walk position).
// On the board's threads.
std::vector<BrokenGrain> crossingsAround(const TetraBoard& board,
                                         std::span<const Suspect> suspects);

// The broken and the degenerate grains of a board.
struct GrainFaults {
  // Each broken grain once, in walk order, with its first fault.
  std::vector<BrokenGrain> broken;
  // The walk positions of the grains of no volume that are not broken.
  std::vector<std::int64_t> degenerate;
};

// The faults of the board as it stands, every grain measured: the grains
// with a negative volume and the crossings about the suspects, a negative
// volume before a crossing, and the degenerate grains.
GrainFaults grainFaultsOf(const TetraBoard& board);
std::vector<BrokenGrain> brokenGrainsOf(const TetraBoard& board);

// The grains with a negative volume, those of no volume and the crossings
// put together as grainFaultsOf puts them.
GrainFaults mergedFaults(std::vector<BrokenGrain> negativeVolume,
                         const std::vector<std::int64_t>& noVolume,
                         std::vector<BrokenGrain> crossings);

}  // namespace tetrastereo
