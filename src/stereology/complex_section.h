#pragma once

#include <cstdint>
#include <vector>

#include <tetrastereo/board/strain_matrix.h>
#include <tetrastereo/stereology/bulk_directions.h>
#include <tetrastereo/stereology/plane_section.h>
#include <tetrastereo/stereology/sampled_section.h>
#include <tetrastereo/stereology/section_sampling.h>
#include <tetrastereo/tessellation/cell_complex.h>

namespace tetrastereo {

// A cell of the complex at one periodic image of the box.
struct CellImage {
  std::uint32_t cell;
  ImageShift shift;
  bool operator==(const CellImage&) const = default;
};

// What the cuts of a complex look up, found once for the complex: for each
// side of a face (from corner n to corner n + 1 of complex.corners) the
// edge it runs along and the image of that edge's first vertex in the
// face's frame (its first cell's); for each edge its cells with their
// images in the edge's frame (its first vertex at image 0); and each cell's
// bounding box before the strain, in its own frame.
struct ComplexCutIndex {
  std::vector<std::uint32_t> sideEdge;
  std::vector<ImageShift> sideOrigin;
  std::vector<std::uint32_t> edgeCellStart;  // edge e's cells: [start[e], start[e + 1])
  std::vector<CellImage> edgeCells;
  std::vector<SamplingBox> cellBounds;
};
ComplexCutIndex indexComplexForCuts(const CellComplex& complex);

// The cut of the complex deformed by the strain (its periodic box's sides
// the images of the cube's) into the packing's planar subdivision
// (plane_section.h), by the packing's rule: a vertex whose height is at
// least the position is above the plane, and each edge is cut from its
// lower end to its upper one, so that every cell around an edge finds its
// crossing with the same bits.
//
// A periodic box tiles space: the cut takes each cell image whose profile's
// bounding box meets the region, a rectangle of the plane, so that the
// profiles cover the region; every profile is bulk, and a cell can show at
// several images (each profile's grain is its cell's index). The faces
// between two cell images that the cut takes are the boundaries, each once
// (from the image that comes first, by cell and then image); those to an
// image it leaves out are its outline. A free box: the cells of its bulk by
// the packing's rule (cellInBulk: bounded, every vertex in the box) that the
// plane meets, whatever the region; the others reach out of the box, those
// beside the seeds' hull far out, and are left out, so that the outline is
// the bulk's and a window lies inside the bulk.
//
// A triple point is a crossing of an edge whose cells the cut all takes,
// once. The cells go in chunks on up to `threads` threads, joined in cell
// order: the same bits on any number of threads.
PlaneSection cutComplex(const CellComplex& complex, const ComplexCutIndex& index,
                        const StrainMatrix& strain, SectionPlane plane,
                        const SectionWindow& region, int threads);

// The region of a fixed plane: the bounding rectangle of its cut with the
// deformed box moved along the normal to the plane's point nearest the
// deformed box's centre.
SectionWindow fixedPlaneRegion(const CellComplex& complex, const StrainMatrix& strain,
                               const SectionPlane& plane);

// A fixed plane cut over its region and measured in the window that
// countingWindow finds (a free box's over the whole plane); a spacing of 0
// takes the window's default.
SampledSection measureComplexInWindow(const CellComplex& complex, const ComplexCutIndex& index,
                                      const StrainMatrix& strain, SectionPlane plane,
                                      double spacing, int threads);

// A sampled plane cut over its frame and measured there, with cycloids
// where asked, as measureInFrame measures the packing's.
SampledSection measureComplexInFrame(const CellComplex& complex, const ComplexCutIndex& index,
                                     const StrainMatrix& strain, const SampledPlane& sampled,
                                     double spacing, bool cycloids, int threads);

// Plane `number` of a family on a periodic complex, from the stream
// samplePlane draws from: a vertical section's angle first, then the
// frame's lower left corner, uniform in the deformed box, the strain of a
// uniform point of the cube [0, side)^3; the plane goes through it. The
// periodic tiling makes every place alike, so the frame samples the
// stationary aggregate whatever its size. The frame's size is the choice's,
// its fraction of the central rectangle of the deformed box.
SampledPlane sampleComplexPlane(const PlaneFamily& family, int number, const StepKey& step,
                                const CellComplex& complex, const StrainMatrix& strain,
                                const FrameChoice& frame);

// The sums of bulk_directions.h of the deformed complex for each
// orientation, by the bulk rule of its measures: a face whole between two
// bulk cells and half beside one, its area vector the sum of its fan's cross
// products from its first corner; an edge by the share of its cells in the
// bulk; the calipers of the bulk cells. In a periodic box every cell is in
// the bulk. Faces, edges and cells go in chunks on up to `threads` threads,
// each chunk summed in order and the chunks added in order: the same bits
// on any number of threads.
std::vector<BulkDirectionalSums> complexDirectionalSums(const CellComplex& complex,
                                                        const StrainMatrix& strain,
                                                        const std::vector<PlaneDirections>& planes,
                                                        int threads);

}  // namespace tetrastereo
