#pragma once

#include <cmath>
#include <numbers>

namespace tetrastereo {

// The exact means of the Poisson–Voronoi tessellation of intensity λ (seeds
// per unit volume), as the README derives or cites each: Meijering (1953),
// Philips Research Reports 8, 270–290, for the cell's faces, edges and
// vertices and the densities Sv and Lv; the section's from the stereological
// relations of an isotropic aggregate (P_L = Sv/2, L_A = π Sv/4,
// P_A = Lv/2) and, every vertex of a section meeting three edges, Euler's
// relation of the plane (N_A = P_A/2, six edges a profile).
struct PoissonVoronoiMeans {
  double faces, edges, vertices;  // per cell
  double sv, lv;                  // per unit volume
  double pl, la, pa, na;          // along a line, on a plane
  double profileEdges;            // per profile of a plane section
};

// The means that an aggregate's measures give directly, by name, in the
// order the checks print them.
struct PoissonVoronoiMeanField {
  const char* name;
  double PoissonVoronoiMeans::*value;
};
inline constexpr PoissonVoronoiMeanField kMeasuredMeans[] = {
    {"faces per cell", &PoissonVoronoiMeans::faces},
    {"edges per cell", &PoissonVoronoiMeans::edges},
    {"vertices per cell", &PoissonVoronoiMeans::vertices},
    {"Sv", &PoissonVoronoiMeans::sv},
    {"Lv", &PoissonVoronoiMeans::lv},
    {"P_L", &PoissonVoronoiMeans::pl},
    {"L_A", &PoissonVoronoiMeans::la},
    {"P_A", &PoissonVoronoiMeans::pa},
};

inline PoissonVoronoiMeans poissonVoronoiMeans(double intensity) {
  constexpr double pi = std::numbers::pi;
  const double cubeRoot = std::cbrt(intensity);
  PoissonVoronoiMeans m{};
  m.faces = 48 * pi * pi / 35 + 2;
  m.edges = 144 * pi * pi / 35;
  m.vertices = 96 * pi * pi / 35;
  m.sv = 0.5 * std::cbrt(256 * pi / 3) * std::tgamma(5.0 / 3) * cubeRoot;
  m.lv = 16.0 / 15 * std::cbrt(0.75) * std::pow(pi, 5.0 / 3) * std::tgamma(4.0 / 3) * cubeRoot *
         cubeRoot;
  m.pl = m.sv / 2;
  m.la = pi * m.sv / 4;
  m.pa = m.lv / 2;
  m.na = m.pa / 2;
  m.profileEdges = 6;
  return m;
}

}  // namespace tetrastereo
