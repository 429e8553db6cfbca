#pragma once

#include <tetrastereo/board/point3.h>

namespace tetrastereo {

// The solid a grain's surface bounds, and whether the grain is star-shaped
// about its centre.
//
// The triangles of the grain's surface (grain_surface.h) close it, so the
// signed volume of the tetrahedra from any one point over them is the
// volume the surface encloses (the divergence theorem): it does not depend
// on the point, which need not be inside, nor the grain star-shaped about
// it. A real grain need not be star-shaped about its centre: a thin
// triangle tilted past the centre leaves the solid whole.
struct GrainShape {
  // Σ over the surface triangles of (C - a)·((b - a) × (c - a)), in table
  // order, then divided by 6: C the grain's centre, (a, b, c) each triangle
  // as the table writes it, a the face's centroid, whose cross product
  // points inwards.
  double volume;
  // No pyramid from the centre over a triangle has a negative height, read
  // as the fixed experiment's test reads it (n·C - n·a < 0 for a triangle
  // whose normal n has a nonzero, finite square), before its division by
  // |n|. A
  // star-shaped surface cannot cross itself: seen from the centre every
  // triangle turns the same way, so the surface projects one to one onto a
  // sphere about the centre.
  bool starShaped;
};

GrainShape grainShape(const TetraVertices& v, const Point3& center);

}  // namespace tetrastereo
