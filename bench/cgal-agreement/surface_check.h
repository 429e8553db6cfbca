#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include <tetrastereo/board/random_source.h>
#include <tetrastereo/board/tetra_board.h>

// Which grains' surfaces cross, decided a second time with CGAL from the
// definition, apart from the library's own decision (measures/grain_validity.h):
// every grain's 72 triangles (each face a fan about its centroid, as
// geometry/grain_surface.h makes the surface) as a mesh whose vertices are
// its lattice points and its faces' centroids, a centroid named by its face's
// corners so that the two grains across a face share it; every pair of
// face-adjacent grains as the closed surface of their union, the shared face
// left out; and every other pair of grains whose boxes meet as the union of
// their two surfaces. CGAL's exact self-intersection test reports every pair
// of triangles that meet beyond a shared mesh vertex or edge; each pair is
// then classified exactly, since distinct points can coincide (a grain
// scaled by the factor 0 gathers its vertices and centroids onto its centre)
// and triangles that only touch there do not pass through each other. A triangle of a shared face belongs to both grains across it: a
// triangle of one grain that passes through its own shared face passes
// through the other grain's surface too.
namespace tetrastereo::agreement {

// How two triangles that meet, meet.
enum class Meeting : std::uint8_t {
  kCrossing,           // they pass through each other: a segment of positive length lies
                       // inside both, or they meet along a segment about which the two
                       // surfaces' triangles alternate
  kVertexContact,      // they meet at one point, where a vertex of each lies
  kEdgeContact,        // they meet along a segment between two points where a vertex of each
                       // lies, about which the two surfaces touch without alternating
  kCoplanarContact,    // they lie in one plane
  kDegenerateContact,  // one of them is a segment or a point and does not pierce the other
  kOtherTouch,         // any other meeting that does not pass through (none is expected)
  kUndecided,          // an edge contact beside a degenerate triangle (none is expected)
};
inline constexpr int kMeetingCount = 7;
inline constexpr std::array<const char*, kMeetingCount> kMeetingNames{
    "crossing",           "vertex contact", "edge contact",          "coplanar contact",
    "degenerate contact", "other touch",    "undecided edge contact"};

// A crossing found: the triangles by their index in the surface's triangles.
struct Crossing {
  std::int64_t grain;  // walk position
  int triangle;
  std::int64_t other;  // the other grain's walk position, or the grain's own
  int otherTriangle;
};

// What the check found about one grain.
struct GrainFinding {
  bool ownContact = false;  // its surface touches itself without crossing
  bool ownCrossing = false;
  bool neighbourContact = false;   // it touches another grain's surface without crossing
  bool neighbourCrossing = false;  // it crosses another grain's surface
};

// The triangle pairs the check met, by how they meet, and what it checked:
// added up over chunks, boards and samples.
struct PairCounts {
  std::array<std::int64_t, kMeetingCount> ownPairs{};        // pairs of one grain's triangles
  std::array<std::int64_t, kMeetingCount> neighbourPairs{};  // of face-adjacent grains
  std::array<std::int64_t, kMeetingCount> distantPairs{};    // of grains sharing no face
  std::int64_t degenerateTriangles = 0;  // triangles whose vertices are collinear
  std::int64_t sharedFaces = 0;          // face-adjacent pairs of grains checked
  std::int64_t distantGrains = 0;        // pairs sharing no face whose boxes meet, checked
  // Shared faces whose triangles or points differ between the two sides,
  // or whose union is not a closed surface; none on any board.
  std::int64_t unmatchedFaces = 0;

  PairCounts& operator+=(const PairCounts& other);
};

struct BoardCheck {
  std::vector<GrainFinding> grains;                          // in walk order
  std::vector<Crossing> crossings;                           // every crossing pair of triangles
  PairCounts pairs;
};

// Every grain of the board as it stands, on up to `threads` threads of the
// board's executor.
BoardCheck checkSurfaces(const TetraBoard& board, int threads);

// The largest fluctuation intensity of the model.
inline constexpr double kModelIntensityLimit = 1.0;

// One configuration of the comparison: `steps` lattices made one after the
// other on one board, undeformed.
struct Sample {
  RandomGenerator generator;
  int scaling;  // 1 to 4, or kKeepGrainSize
  // The fluctuation; past kModelIntensityLimit the model's at that limit,
  // and then the check's own of the rest (every point moves by up to
  // rest · d/8 more along each axis).
  double intensity;
  int steps;
  std::array<int, 3> board;
  std::uint32_t seed;
};

std::string describe(const Sample& sample);

// The comparison's counts over grain-steps.
struct Tally {
  std::int64_t grainSteps = 0;
  std::int64_t nonstar = 0;  // not star-shaped about the centre
  // CGAL's classes: each grain in one.
  std::int64_t whole = 0;        // no triangle of it meets another beyond the mesh's sharing
  std::int64_t contactOnly = 0;  // meetings, none of them a crossing
  std::int64_t crossing = 0;     // a crossing of its own or with a neighbour
  std::int64_t ownCrossing = 0;
  std::int64_t neighbourCrossing = 0;
  // The library's broken grains, by their fault.
  std::int64_t libraryNegativeVolume = 0;
  std::int64_t libraryCrossesItself = 0;
  std::int64_t libraryCrossesAnother = 0;
  // The library's degenerate grains: no volume, crossing nothing, passed.
  std::int64_t libraryDegenerate = 0;
  // Agreement: the library's broken or not against CGAL's crossing or not.
  std::int64_t brokenCrossing = 0;
  std::int64_t brokenNoCrossing = 0;  // of which the library's negative-volume grains:
  std::int64_t brokenNoCrossingNegativeVolume = 0;
  std::int64_t passedCrossing = 0;  // must be 0
  std::int64_t passedNoCrossing = 0;
  PairCounts pairs;

  Tally& operator+=(const Tally& other);
};

// The comparison as a markdown table: the header, then a row per tally.
std::string markdownHeader();
std::string markdownRow(const std::string& label, const Tally& tally);
// The triangle pairs by how they meet, and the counts of the checks.
std::string markdownPairs(const Tally& tally);

// Runs a sample: every step's board checked by both. Each grain the library
// passes and CGAL finds crossing, and each grain the library lists that CGAL
// finds whole, is described in `passedCrossing` and `listedWhole` (the
// configuration, the grain, its triangles).
Tally runSample(const Sample& sample, int threads, std::vector<std::string>& passedCrossing,
                std::vector<std::string>& listedWhole);

}  // namespace tetrastereo::agreement
