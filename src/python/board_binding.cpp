// tetrastereo.Board: the board for custom analyses, with the operations a
// researcher composes, the lattice points as a numpy view, and each grain's
// measures and surface from the batched kernel.
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "binding.h"
#include <tetrastereo/board/fatal.h>
#include <tetrastereo/board/memory_allowance.h>
#include <tetrastereo/board/parallel_chunks.h>
#include <tetrastereo/board/tetra_board.h>
#include <tetrastereo/board/tetra_index.h>
#include <tetrastereo/board/thread_pool.h>
#include <tetrastereo/deform/grain_scaling.h>
#include <tetrastereo/deform/lattice_pass.h>
#include <tetrastereo/deform/principal_stretches.h>
#include <tetrastereo/driver/run_configuration.h>
#include <tetrastereo/driver/step_pipeline.h>
#include <tetrastereo/experiment/experiment_options.h>
#include <tetrastereo/experiment/sweep_runner.h>
#include <tetrastereo/geometry/face_neighbours.h>
#include <tetrastereo/geometry/face_tables.h>
#include <tetrastereo/geometry/grain_measures.h>
#include <tetrastereo/geometry/grain_surface.h>
#include <tetrastereo/measures/aggregate_measures.h>
#include <tetrastereo/measures/grain_validity.h>
#include <tetrastereo/measures/orientation.h>

namespace tetrastereo::python {
namespace {

// Wraps a TetraBoard for Python as the class Board, held together with the meter that measures it
// and a record of its random source. A typical call checks its arguments while it still holds the
// GIL, does the board's work inside withLibrary() without the GIL, and builds its numpy arrays or
// dict once the GIL is back. The operations share one lattice, one strain matrix and one random
// source, so their order matters: set_mode() stores a matrix that apply_strain() uses, and draws
// made by one operation move the starting point of the next.
class Board;

// Stands ahead of the caster below because the caster throws it; the forward declaration of Board
// is there for the same reason, since the specialisation has to be visible before any binding
// converts a Board.
constexpr const char* kUninitialisedBoard =
    "this Board was never initialised (made by Board.__new__, or its __init__ raised): make one "
    "with Board(nx, ny, nz, ...)";

}  // namespace
}  // namespace tetrastereo::python

namespace pybind11::detail {

// pybind11 hands a method of a Board whose __init__ never ran raw storage in
// place of the board. Every method and property takes its Board through this
// caster, which refuses such an object.
template <>
class type_caster<tetrastereo::python::Board>
    : public type_caster_base<tetrastereo::python::Board> {
 public:
  // Throws rather than returning false for an uninitialised Board: false would only make pybind11
  // try the next overload and end in a general message about signatures.
  bool load(handle source, bool convert) {
    // The order of the tests matters. The type check comes before the reinterpret_cast, which is
    // valid only for an object that pybind11 laid out as a Board or a subclass of it; an object of
    // another type falls through to the base caster. The holder is built once __init__ has
    // succeeded, so its flag tells a finished Board from bare storage.
    if (source && PyObject_TypeCheck(source.ptr(), typeinfo->type) &&
        !reinterpret_cast<instance*>(source.ptr())
             ->get_value_and_holder(typeinfo)
             .holder_constructed())
      throw type_error(tetrastereo::python::kUninitialisedBoard);
    return type_caster_base::load(source, convert);
  }
};

}  // namespace pybind11::detail

namespace tetrastereo::python {
namespace {

// Grains gathered and measured together, as the aggregate's measures do.
constexpr std::int64_t kGrainsPerChunk = 64;

// A scaling law by number, or "none" for every grain keeping its size.
using Scaling = std::variant<int, std::string>;

// A law by number is checked by the library (the case of law 5 is not
// defined), then as --scaling is.
int scalingType(const Scaling& scaling) {
  // The int alternative holds a law's number and the string one only "none": 3 is checked and
  // returned as 3, 'none' becomes kKeepGrainSize, and the string '3' is refused with a ValueError.
  if (const int* type = std::get_if<int>(&scaling)) {
    checkScalingType(*type);
    checkAsProgram({{"--scaling", "scaling", std::to_string(*type)}});
    return *type;
  }
  // kKeepGrainSize travels in the same int as the law numbers, so callers that must treat it apart
  // compare with it, as scale() does; prepare_lattice() passes it on as it is.
  if (std::get<std::string>(scaling) == "none") return kKeepGrainSize;
  throw py::value_error("scaling: expected 1, 2, 3, 4 or 'none', not '" +
                        std::get<std::string>(scaling) + "'");
}

// Exact, case-sensitive match. It also runs when the scaling is 'none', so a misspelt rule is
// refused even where no grain is resized.
GrainScalingRule scalingRule(const std::string& rule) {
  if (rule == "mean") return GrainScalingRule::kMeanPull;
  if (rule == "walk") return GrainScalingRule::kWalkOrder;
  throw py::value_error("rule: expected 'mean' or 'walk', not '" + rule + "'");
}

// An intensity out of -1 to 1 is the library's fatal condition; one that the
// library takes (not-a-number) is checked as --intensities is.
void checkIntensityValue(double intensity) {
  checkIntensity(intensity);
  checkAsProgram({{"--intensities", "intensity", numberText(intensity)}});
}

// Any integer (a numpy one too), checked as --seed is.
std::uint32_t seedValue(const py::handle& seed) {
  // PyNumber_Index returns a new reference, hence the steal. It accepts whatever has __index__,
  // such as numpy integers, and refuses floats; on failure it returns null with the Python error
  // already set, which error_already_set then carries on.
  const auto number = py::reinterpret_steal<py::int_>(PyNumber_Index(seed.ptr()));
  if (!number) throw py::error_already_set();
  // The check gets the number's decimal text, which a Python integer has at any size, so 2**40
  // arrives as "1099511627776" and not cut to 32 bits. The cast to 32 bits has to stay after it.
  checkAsProgram({{"--seed", "seed", py::repr(number).cast<std::string>()}});
  return number.cast<std::uint32_t>();
}

// The inverse of Board::rng(): a generator added here needs its name there too, or the property
// and the repr would report it as philox.
RandomGenerator generatorNamed(const std::string& name) {
  if (name == "lcg15") return RandomGenerator::kLcg15;
  if (name == "philox") return RandomGenerator::kPhilox;
  throw py::value_error("rng: expected 'lcg15' or 'philox', not '" + name + "'");
}

// The threads a count gives, for weighing their memory before the count is
// checked: the pool runs no more than the CPUs the process may use.
int threadsRun(int threads) {
  // A negative count is taken like 0, because this runs before threadsFor() refuses it. With 8
  // usable CPUs, 0 and -1 give 8, 3 gives 3 and 64 gives 8.
  const int cpus = usableCpus();
  return threads <= 0 ? cpus : std::min(threads, cpus);
}

// Sets the Python error by hand, then throws error_already_set, which picks it up, so that Python
// sees a MemoryError with this text. It needs the GIL, so it must not be called from inside
// withLibrary().
[[noreturn]] void raiseMemoryError(const std::string& text) {
  PyErr_SetString(PyExc_MemoryError, text.c_str());
  throw py::error_already_set();
}

// MemoryError before anything is obtained, for a board that does not fit in
// the memory this process may use with its threads; sizes below 1 the board
// refuses itself.
void refuseWithoutMemory(int nx, int ny, int nz, int threads) {
  // Returning here is no approval: the TetraBoard constructor runs next and refuses such a size in
  // its own words. It also keeps sizes below 1 out of the memory estimate.
  if (nx < 1 || ny < 1 || nz < 1) return;
  // memoryShortfall() gives an empty optional when the board and its threads fit, and otherwise
  // the explanation that ends the message.
  if (const auto shortfall =
          memoryShortfall(boardMemory(nx, ny, nz), threadsMemory(threads, workerStackBytes())))
    raiseMemoryError("Board(" + std::to_string(nx) + ", " + std::to_string(ny) + ", " +
                     std::to_string(nz) + "): " + *shortfall);
}

// Gives the count to hand to setThreadCount(). A negative number is refused first, under the
// argument's own name, and 0 is replaced by a real count before the program's check, so that check
// sees the number that will be used.
int threadsFor(int threads) {
  if (threads < 0) throw py::value_error("threads: expected 0 (all cores) or more");
  // 0 is the program's default: the CPUs the process may run on.
  const int count = threads == 0 ? usableCpus() : threads;
  checkAsProgram({{"--threads", "threads", std::to_string(count)}});
  return count;
}

// Copies into a fresh array that owns its memory, so later operations on the board do not change a
// point already handed out.
py::array_t<double> pointArray(const Point3& p) {
  py::array_t<double> out(3);
  double* values = out.mutable_data();
  values[0] = p.x;
  values[1] = p.y;
  values[2] = p.z;
  return out;
}

// The board, its meter and the random source's name. The board starts from
// the regular packing; its tolerance of coplanarity is the sweep's, so that
// the same operations measure what a sweep's step measures.
class Board {
 public:
  // The board asked for is weighed against the memory first, with its
  // threads: the checks that follow validate a run of the program, and
  // under a limit that leaves nothing they would refuse a default board
  // instead. Then the
  // library's refusals of the sizes and the grain, as in the programs; then
  // every value is checked as the program checks its options, before the
  // lattice's memory is first touched.
  Board(int nx, int ny, int nz, double grain, const py::object& seed, const std::string& rng,
        int threads)
      : generator_(generatorNamed(rng)) {
    // Uses threadsRun() because the count has not been checked yet. An unknown rng has been
    // refused before this, in the initialiser list.
    refuseWithoutMemory(nx, ny, nz, threadsRun(threads));
    const int threadCount = threadsFor(threads);
    // The work under the library's lock comes in two parts because seedValue(), between them,
    // calls the Python API and needs the GIL that withLibrary() releases. If anything after this
    // throws, the unique_ptr frees the board and the Python object stays uninitialised, which the
    // caster detects.
    withLibrary([&] {
      BoardSetup setup;
      setup.distributionFileName = nullptr;
      setup.coplanarTolerance = sweepCoplanarTolerance(grain);
      setup.wideCounts = true;
      board_ = std::make_unique<TetraBoard>(nx, ny, nz, grain, setup);
    });
    checkAsProgram({{"--board", "board",
                     std::to_string(nx) + "," + std::to_string(ny) + "," + std::to_string(nz)},
                    {"--grain", "grain", numberText(grain)}});
    // Converted only after the board and grain checks, so when several arguments are bad those
    // errors are reported before the seed's.
    seed_ = seedValue(seed);
    withLibrary([&] {
      // The thread count is set before the lattice is generated, and the meter is made once the
      // board exists. generateLattice() comes last because it is the step that fills the lattice's
      // memory, after every argument has been accepted.
      board_->setThreadCount(threadCount);
      board_->randomSource = RandomSource(generator_, seed_);
      meter_ = std::make_unique<AggregateMeter>(*board_);
      board_->generateLattice();
    });
  }

  TetraBoard& board() { return *board_; }
  const TetraBoard& board() const { return *board_; }
  AggregateMeter& meter() { return *meter_; }

  std::int64_t grainCount() const { return tetraCountOf(board_->nx, board_->ny, board_->nz); }

  // Both conversions can throw, so they run before anything changes, and seed_ and generator_ are
  // updated only after the source has been replaced. A refused call therefore leaves the source
  // and its description in step. Without rng the present generator is kept: reseed(7) on a
  // 'philox' board restarts philox from 7.
  void reseed(const py::object& seedNumber, const std::optional<std::string>& rng) {
    const RandomGenerator generator = rng ? generatorNamed(*rng) : generator_;
    const std::uint32_t seed = seedValue(seedNumber);
    withLibrary([&] { board_->randomSource = RandomSource(generator, seed); });
    seed_ = seed;
    generator_ = generator;
  }
  std::uint32_t seed() const { return seed_; }
  const char* rng() const { return generator_ == RandomGenerator::kLcg15 ? "lcg15" : "philox"; }

 private:
  // The seed the source was last started from, not its present state: draws advance the source
  // inside the TetraBoard and leave this number alone.
  std::uint32_t seed_ = 0;
  RandomGenerator generator_;
  // Declared before meter_, so it is destroyed after it: the meter was made from this board. Both
  // pointers are set by the end of the constructor, and the accessors dereference them without a
  // test.
  std::unique_ptr<TetraBoard> board_;
  std::unique_ptr<AggregateMeter> meter_;
};

// The array type does part of the work: forcecast turns lists and integer arrays into doubles, and
// c_style makes the data row by row without gaps, copying a transposed array if need be. Nine
// values can then be read in one run, with row r and column c at 3 * r + c.
StrainMatrix strainFrom(const py::array_t<double, py::array::c_style | py::array::forcecast>& m) {
  // The number of dimensions is tested first because shape(0) and shape(1) exist only if there are
  // two.
  if (m.ndim() != 2 || m.shape(0) != 3 || m.shape(1) != 3)
    throw py::value_error("expected a 3 x 3 matrix");
  StrainMatrix strain;
  std::copy_n(m.data(), 9, strain.begin());
  // Must come before the determinant test: a matrix with a NaN in it can have a NaN determinant,
  // which does not compare equal to 0.0 and would pass.
  if (!std::all_of(strain.begin(), strain.end(), [](double s) { return std::isfinite(s); }))
    throw py::value_error("expected a 3 x 3 matrix of finite numbers");
  // A zero stretch in some direction, as the modes refuse theirs: every
  // grain would enclose no volume and every density be not-a-number.
  if (determinant(strain) == 0.0) fatal("a strain matrix of determinant 0 is not allowed\n", 1);
  return strain;
}

// The deformation of a mode at para: the library's refusals first (a zero
// stretch), then para as --para is checked in that mode. A refused value
// leaves the matrix as it was.
void setMode(Board& b, int mode, double para) {
  // Tested here, ahead of the library, so a mode out of range is a ValueError that names the
  // argument, raised before the matrix is touched.
  if (mode < 1 || mode > 5) throw py::value_error("mode: expected 1 to 5");
  // The deformation reads the mode and mode 5's shear, not the scaling law.
  const StepSettings settings{mode, kFixedRun.step.scalingType, kFixedRun.step.mode5Shear};
  // A full copy, needed because setDeformation() writes straight into the board. restore() takes
  // the library's lock again by itself, so it must be called outside the withLibrary() work, as
  // both handlers do.
  const StrainMatrix before = b.board().strainMatrix;
  const auto restore = [&] { withLibrary([&] { b.board().strainMatrix = before; }); };
  try {
    withLibrary([&] { setDeformation(b.board(), settings, para); });
  } catch (const FatalError&) {
    // The matrix is put back whether or not setDeformation() had begun to write it when it refused
    // the value.
    restore();
    throw;
  }
  // By now the new matrix is already on the board. A value that the library accepts and the
  // program refuses, such as a negative stretch, is undone in the handler, so the caller sees a
  // ValueError and the old matrix.
  try {
    checkAsProgram(
        {{"--mode", "mode", std::to_string(mode)}, {"--para", "para", numberText(para)}});
  } catch (const py::value_error&) {
    restore();
    throw;
  }
}

// Reads pybind11's flag directly instead of converting self to a Board, since that conversion
// throws for just the objects this has to report on. self must be a Board object, finished or not.
bool initialised(const py::handle& self) {
  auto* instance = reinterpret_cast<py::detail::instance*>(self.ptr());
  return instance->get_value_and_holder(py::detail::get_type_info(typeid(Board)))
      .holder_constructed();
}

// The totals of the board by the names of the row CSV's columns, and the
// densities as a sweep's row divides them.
py::dict totals(Board& self) {
  // Measuring runs without the GIL; the result is a plain struct, and the dict is filled from it
  // afterwards, when Python objects may be touched again.
  const AggregateMeasures m =
      withLibrary([&] { return self.meter().measure(self.board()); });
  py::dict out;
  // The names cross over: surfaceArea, with each face a fan about its centroid, is reported as
  // boundary_area, and the struct's boundaryArea is the area of the fixed fans.
  out["boundary_area"] = m.surfaceArea;
  out["fixed_fan_boundary_area"] = m.boundaryArea;
  out["crease_length"] = m.creaseLength;
  out["diagonal_length"] = m.diagonalLength;
  out["line_length"] = m.lineLength;
  out["volume"] = m.volume;
  out["nonstar_grains"] = m.nonstarGrains;
  out["broken_grains"] = m.brokenGrains;
  out["degenerate_grains"] = m.degenerateGrains;
  out["triple_line_length"] = m.tripleLineLength;
  out["bulk_grains"] = m.bulkGrains;
  out["bulk_volume"] = m.bulkVolume;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Divides a sum over the bulk grains by their volume, so a bulk area of 30 in a bulk volume of
  // 60 gives 0.5. Without a bulk grain there is nothing to divide by and the density is NaN, while
  // the totals above keep their values.
  const auto perVolume = [&](double sum) { return m.bulkGrains > 0 ? sum / m.bulkVolume : nan; };
  out["sv"] = perVolume(m.bulkArea);
  out["lv"] = perVolume(m.bulkLineLength);
  const char* axes[] = {"x", "y", "z"};
  // Writes nine keys, pl_x to pa_z. The first entry spells out std::pair so that the type of the
  // list can be deduced; the other two take it from there.
  for (const auto& [name, sums] : {std::pair{"pl_", &m.pl}, {"la_", &m.la}, {"pa_", &m.pa}})
    for (int u = 0; u < 3; ++u) out[py::str(std::string(name) + axes[u])] = perVolume((*sums)[u]);
  // About the principal axes of the board's strain matrix.
  const BoundaryOrientation o = boundaryOrientation(m);
  // Keys count the principal axes from 1: k = 0 writes stretch_1, axis1_x, axis1_y, axis1_z, pl_1
  // and fabric_1. pl_1 to pl_3 refer to these axes, unlike pl_x to pl_z above, which refer to the
  // board's.
  for (int k = 0; k < 3; ++k) {
    const std::string number = std::to_string(k + 1);
    out[py::str("stretch_" + number)] = m.principal.stretches[k];
    const Point3& axis = m.principal.axes[k];
    const double components[] = {axis.x, axis.y, axis.z};
    for (int u = 0; u < 3; ++u) out[py::str("axis" + number + "_" + axes[u])] = components[u];
    out[py::str("pl_" + number)] = o.pl[k];
    out[py::str("fabric_" + number)] = o.fabricEigenvalues[k];
  }
  out["sv_isotropic"] = o.parts.isotropic;
  out["sv_planar"] = o.parts.planar;
  out["sv_linear"] = o.parts.linear;
  out["fit_residual"] = o.parts.fitResidual;
  // Each entry holds the row and column of one tensor component, so the pair (0, 1) is stored as
  // fabric_xy.
  for (int e = 0; e < kTensorEntryCount; ++e) {
    const auto [i, j] = kTensorEntries[e];
    out[py::str(std::string("fabric_") + axes[i] + axes[j])] = o.fabric[e];
  }
  out["anisotropy"] = o.anisotropy;
  out["orientation_parallel"] = o.parallel;
  out["orientation_perpendicular"] = o.perpendicular;
  return out;
}

// Builds one numpy array per measure, with row n for grain n of the walk. The arrays are allocated
// first, filled chunk by chunk without the GIL, and then have the faults marked in them in a
// second pass over the whole board.
py::dict grainMeasures(Board& self) {
  const TetraBoard& board = self.board();
  const std::int64_t grains = self.grainCount();
  py::array_t<std::int64_t> is(grains), js(grains), ks(grains);
  py::array_t<double> centres({grains, std::int64_t{3}});
  py::array_t<double> volumes(grains), areas(grains), fixedAreas(grains), creases(grains),
      diagonals(grains),
      edgeLengths(grains);
  py::array_t<bool> nonstars(grains), brokens(grains), degenerates(grains), inBulk(grains);
  // The raw pointers are fetched while the GIL is held, so the worker threads below write plain
  // memory and touch no Python object.
  std::int64_t* const i = is.mutable_data();
  std::int64_t* const j = js.mutable_data();
  std::int64_t* const k = ks.mutable_data();
  double* const centre = centres.mutable_data();
  double* const volume = volumes.mutable_data();
  double* const area = areas.mutable_data();
  double* const fixedArea = fixedAreas.mutable_data();
  double* const crease = creases.mutable_data();
  double* const diagonal = diagonals.mutable_data();
  double* const edges = edgeLengths.mutable_data();
  bool* const bulk = inBulk.mutable_data();
  bool* const nonstar = nonstars.mutable_data();
  bool* const broken = brokens.mutable_data();
  bool* const degenerate = degenerates.mutable_data();
  withLibrary([&] {
    // The chunks need no locking: each writes only the rows from begin to end - 1. A chunk may
    // hold at most kGrainsPerChunk grains, the size of the local arrays.
    forEachChunk(board.threadCount, grains, kGrainsPerChunk, [&](std::int64_t begin,
                                                                  std::int64_t end) {
      std::array<TetraVertices, kGrainsPerChunk> vertices;
      std::array<Point3, kGrainsPerChunk> centers;
      std::array<SharedFaces, kGrainsPerChunk> faces;
      std::array<GrainRecord, kGrainsPerChunk> records;
      const auto count = static_cast<std::size_t>(end - begin);
      // Starts at grain number begin of the walk and must advance together with g; otherwise the
      // indices and measures would land in the wrong rows.
      WalkCursor cursor(board.nx, board.ny, board.nz, begin);
      for (std::size_t g = 0; g < count; ++g, cursor.next()) {
        board.gatherTetra(cursor.i(), cursor.j(), cursor.k(), vertices[g]);
        // The centre is derived, not stored: the regular centre mapped by the strain matrix now
        // set. It follows strain_matrix and not the random moves of the vertices.
        centers[g] =
            strained(board.strainMatrix, *board.regularCenter(cursor.i(), cursor.j(), cursor.k()));
        // Depends on the board's shape and the grain's index only, so in_bulk stays the same
        // however the board is deformed.
        faces[g] = sharedFaces(board.nx, board.ny, board.nz, cursor.i(), cursor.j(), cursor.k());
        const std::int64_t n = begin + static_cast<std::int64_t>(g);
        i[n] = cursor.i();
        j[n] = cursor.j();
        k[n] = cursor.k();
      }
      // The spans cover count entries, not the whole arrays: a chunk can be shorter than 64, and
      // the entries past count are not filled.
      measureGrainRecords(std::span(vertices.data(), count), std::span(centers.data(), count),
                          board.coplanarTolerance, nullptr, std::span(records.data(), count));
      for (std::size_t g = 0; g < count; ++g) {
        const std::int64_t n = begin + static_cast<std::int64_t>(g);
        centre[3 * n] = centers[g].x;
        centre[3 * n + 1] = centers[g].y;
        centre[3 * n + 2] = centers[g].z;
        volume[n] = records[g].shape.volume;
        // Two areas of the same grain: bulk.surfaceArea is the one with fans about the centroids,
        // surface.surfaceArea the one with the fixed fans. Swapping them would silently exchange
        // surface_area and fixed_fan_surface_area.
        area[n] = records[g].bulk.surfaceArea;
        fixedArea[n] = records[g].surface.surfaceArea;
        crease[n] = records[g].surface.creaseLength;
        diagonal[n] = records[g].surface.diagonalLength;
        edges[n] = records[g].bulk.edgeLength;
        bulk[n] = faces[g] == kAllFacesShared;
        nonstar[n] = !records[g].shape.starShaped;
        // New numpy arrays are not zeroed, and the fault lists below name only the faulty grains,
        // so each row needs its false here.
        broken[n] = false;
        degenerate[n] = false;
      }
    });
    // Has to follow the chunks, which write false in these rows and would wipe out the marks.
    // Faults are found over the whole board because a grain can also be broken by crossing a
    // neighbour. The numbers in both lists are walk numbers, the same as the rows.
    const GrainFaults faults = grainFaultsOf(board);
    for (const BrokenGrain& b : faults.broken) broken[b.grain] = true;
    for (const std::int64_t g : faults.degenerate) degenerate[g] = true;
  });
  py::dict out;
  out["i"] = is;
  out["j"] = js;
  out["k"] = ks;
  out["centre"] = centres;
  out["volume"] = volumes;
  out["surface_area"] = areas;
  out["fixed_fan_surface_area"] = fixedAreas;
  out["crease_length"] = creases;
  out["diagonal_length"] = diagonals;
  out["edge_length"] = edgeLengths;
  out["in_bulk"] = inBulk;
  // The same array object also goes in as "inverted" below, so a caller who writes to one changes
  // the other.
  out["nonstar"] = nonstars;
  out["broken"] = brokens;
  out["degenerate"] = degenerates;
  // The name of the fixed experiment's test before the shape was measured.
  out["inverted"] = nonstars;
  return out;
}

// The triangles of a grain's surface, each face a fan about its centroid,
// as point numbers: counter-clockwise seen from outside the regular Tetra, so
// that their normals point outwards (the surface table writes them inwards).
py::array_t<std::int64_t> surfaceTriangles() {
  // Belongs to no particular grain: the numbers are positions among one grain's surface points,
  // and grainSurfaces() shifts them when it builds a single mesh.
  py::array_t<std::int64_t> triangles({std::int64_t{kSurfaceTriangleCount}, std::int64_t{3}});
  std::int64_t* out = triangles.mutable_data();
  // Exchanging the last two corners reverses the turn and keeps the triangle: (0, 1, 2) becomes
  // (0, 2, 1).
  for (const auto& inward : kSurfaceTriangles) {
    *out++ = inward[0];
    *out++ = inward[2];
    *out++ = inward[1];
  }
  return triangles;
}

// Every grain's surface points (G, 38, 3), its 24 vertices and then its 14
// faces' centroids, and the triangles (72, 3) as point numbers; flat: the
// points (G·38, 3) and triangles (G·72, 3) numbering those points, one mesh
// of all grains as meshio takes it.
py::tuple grainSurfaces(Board& self, bool flat) {
  // Computes the points once for both forms. The flat form keeps the same point data under another
  // shape and repeats the triangles for each grain with shifted numbers.
  const TetraBoard& board = self.board();
  const std::int64_t grains = self.grainCount();
  constexpr std::int64_t kPoints = kSurfacePointCount;
  py::array_t<double> points({grains, kPoints, std::int64_t{3}});
  double* const out = points.mutable_data();
  withLibrary([&] {
    forEachChunk(board.threadCount, grains, kGrainsPerChunk, [&](std::int64_t begin,
                                                                  std::int64_t end) {
      TetraVertices vertices;
      WalkCursor cursor(board.nx, board.ny, board.nz, begin);
      for (std::int64_t g = begin; g < end; ++g, cursor.next()) {
        board.gatherTetra(cursor.i(), cursor.j(), cursor.k(), vertices);
        // Each grain has its own 38 * 3 = 114 doubles, so grain 2 starts at double 228 and threads
        // working on different grains do not meet.
        double* grain = out + g * kPoints * 3;
        for (const Point3& v : surfacePoints(vertices)) {
          *grain++ = v.x;
          *grain++ = v.y;
          *grain++ = v.z;
        }
      }
    });
  });
  const py::array_t<std::int64_t> triangles = surfaceTriangles();
  // One set of 72 triangles serves all grains here, since the points keep a separate axis for the
  // grain.
  if (!flat) return py::make_tuple(points, triangles);
  py::array_t<std::int64_t> mesh({grains * kSurfaceTriangleCount, std::int64_t{3}});
  std::int64_t* cell = mesh.mutable_data();
  const std::int64_t* fan = triangles.data();
  // Grain g's points follow those of the g grains before it, so its numbers rise by g * 38: point
  // 5 of grain 1 is 43 in the mesh. Grains share no points in it, even where their faces touch.
  for (std::int64_t g = 0; g < grains; ++g)
    for (int c = 0; c < 3 * kSurfaceTriangleCount; ++c) *cell++ = fan[c] + g * kPoints;
  // The points already lie grain after grain, so the reshape moves no data: point p of grain g
  // becomes row g * 38 + p, the number used in mesh.
  return py::make_tuple(points.reshape({grains * kPoints, std::int64_t{3}}), mesh);
}

CellIndex cellOf(const std::array<int, 3>& cell) { return {cell[0], cell[1], cell[2]}; }

// The range in the message is written out, so a change of kPointsPerCell has to change the text as
// well.
void checkPointNumber(int p) {
  if (p < 0 || p >= kPointsPerCell)
    throw py::index_error("point " + std::to_string(p) + " of a cell: expected 0 to 11");
}

std::string cellText(const std::array<int, 3>& cell) {
  return "(" + std::to_string(cell[0]) + ", " + std::to_string(cell[1]) + ", " +
         std::to_string(cell[2]) + ")";
}

}  // namespace

void bindBoard(py::module_& module) {
  // pybind11 tries overloads in the order they are registered, so the typed constructor must stay
  // ahead of the one that takes any arguments, which would otherwise catch every call.
  py::class_<Board>(module, "Board", R"(The board of Tetras for custom analyses.

Board(nx, ny, nz, grain=5.0, *, seed=1, rng="lcg15", threads=0) holds the
regular packing of an nx x ny x nz board of Tetra index positions; threads=0
runs on all cores. The operations change the board in place, in the order
they are called, and each gives the same bits as the programs' steps. A value
that the library refuses raises FatalError; one that it takes but
tetrastereo-sweep refuses (a grain that is not a number, a negative stretch)
raises ValueError with the program's message. A refused value leaves the
board as it was.)")
      .def(py::init<int, int, int, double, const py::object&, const std::string&, int>(),
           py::arg("nx"), py::arg("ny"), py::arg("nz"), py::arg("grain") = 5.0, py::kw_only(),
           py::arg("seed") = 1, py::arg("rng") = "lcg15", py::arg("threads") = 0)
      // Whatever the first form does not take: one line that says what it
      // takes and what it was given, not pybind11's list of signatures.
      .def(py::init([](const py::args& arguments, const py::kwargs& keywords) -> Board* {
             // Reached only when the arguments cannot be converted for the typed constructor; an
             // exception thrown inside that constructor goes straight to the caller. Nothing is
             // returned, and Board* is there because pybind11 needs a factory's return type.
             std::string given;
             // Rebuilds the call as it was typed: Board(4, 4, seed=2) ends its message with "given
             // (4, 4, seed=2)".
             for (const py::handle argument : arguments)
               given += (given.empty() ? "" : ", ") + std::string(py::repr(argument));
             for (const auto& [key, value] : keywords)
               given += (given.empty() ? "" : ", ") + std::string(py::str(key)) + "=" +
                        std::string(py::repr(value));
             throw py::type_error(
                 "Board(nx, ny, nz, grain=5.0, *, seed=1, rng='lcg15', threads=0) takes three "
                 "whole numbers for the board's index positions along x, y and z, a number for "
                 "the grain size and the keywords seed, rng and threads; given (" +
                 given + ")");
           }))
      .def("__repr__",
           [](const py::object& self) -> std::string {
             // Takes a py::object because a Board parameter would go through the caster and raise,
             // and then a debugger or traceback could not print the object. Only after this test
             // is the cast below possible.
             if (!initialised(self)) return "<tetrastereo.Board, not initialised>";
             const Board& b = self.cast<const Board&>();
             const TetraBoard& board = b.board();
             // Python's own repr of the float gives text that reads back to the same number, so a
             // default board of 8 x 8 x 8 shows as Board(8, 8, 8, 5.0, seed=1, rng='lcg15'). The
             // thread count is left out.
             const std::string grain = py::repr(py::float_(board.grainSize));
             return "Board(" + std::to_string(board.nx) + ", " + std::to_string(board.ny) + ", " +
                    std::to_string(board.nz) + ", " + grain + ", seed=" +
                    std::to_string(b.seed()) + ", rng='" + b.rng() + "')";
           })
      .def_property_readonly("shape",
                             [](const Board& b) {
                               return py::make_tuple(b.board().nx, b.board().ny, b.board().nz);
                             })
      .def_property_readonly("grain", [](const Board& b) { return b.board().grainSize; })
      .def_property_readonly("grain_count", &Board::grainCount)
      .def_property_readonly("point_count", [](const Board& b) { return b.board().pointCount; },
                             "points of the defined lattice, numbered as point(n) takes them")
      .def_property_readonly("stored_count",
                             [](const Board& b) { return b.board().lattice.storedCount(); },
                             "points the board stores, the rows of points")
      .def_property(
          "threads", [](const Board& b) { return b.board().threadCount; },
          [](Board& b, int threads) {
            // The board is mapped already: what more threads hold must fit beside it.
            if (const auto shortfall =
                    memoryShortfall(0, threadsMemory(threadsRun(threads), workerStackBytes())))
              raiseMemoryError("threads = " + std::to_string(threads) + ": " + *shortfall);
            // Comes after the weighing, which therefore uses threadsRun() to cope with a count not
            // yet checked. For 0 the board is handed the number of usable CPUs, not 0.
            const int count = threadsFor(threads);
            withLibrary([&] { b.board().setThreadCount(count); });
          },
          "threads of the passes and the measures (0 sets all cores); the results are the same "
          "bits for every count")
      .def_property_readonly("seed", &Board::seed)
      .def_property_readonly("rng", &Board::rng)
      .def_property_readonly(
          "draws", [](const Board& b) { return b.board().randomSource.draws(); },
          "deviates drawn since the random source was seeded")
      .def("reseed", &Board::reseed, py::arg("seed"), py::arg("rng") = py::none(),
           "Restarts the random source from a seed, with another generator when rng is given.")
      .def(
          "generate_lattice",
          [](Board& b) { withLibrary([&] { b.board().generateLattice(); }); },
          "Puts every lattice point at its regular position.")
      .def(
          "fluctuate",
          [](Board& b, double intensity) {
            // Checked before the library is entered, so a refused intensity moves no point and
            // draws no deviate.
            checkIntensityValue(intensity);
            withLibrary([&] { b.board().fluctuate(intensity); });
          },
          py::arg("intensity"), "Moves every lattice point at random, intensity within -1 and 1.")
      .def(
          "scale",
          [](Board& b, const Scaling& scaling, const std::string& rule) {
            // Both arguments are converted before the lock is taken, so a bad rule is refused
            // before any grain is scaled or any deviate drawn.
            const int type = scalingType(scaling);
            const GrainScalingRule combined = scalingRule(rule);
            withLibrary([&] {
              if (type == kKeepGrainSize)
                b.board().keepTetraSizes();
              else
                scaleTetrasAtPoints(b.board(), type, combined);
            });
          },
          py::arg("type"), py::kw_only(), py::arg("rule") = "mean",
          "Shrinks every grain towards its centre by a random factor of law 1, 2, 3 or 4; "
          "'none' draws the same deviates and moves nothing. rule='mean' moves each shared "
          "vertex to the mean of the points its grains alone would move it to; rule='walk' "
          "pulls it grain after grain in walk order, as the fixed experiment does.")
      .def(
          "prepare_lattice",
          [](Board& b, double intensity, const Scaling& scaling, const std::string& rule) {
            // All three arguments are settled first, because the single pass also regenerates the
            // lattice: a refusal halfway would lose the points as they were.
            checkIntensityValue(intensity);
            const int type = scalingType(scaling);
            const GrainScalingRule combined = scalingRule(rule);
            withLibrary([&] { prepareLattice(b.board(), intensity, type, combined); });
          },
          py::arg("intensity"), py::arg("scaling"), py::kw_only(), py::arg("rule") = "mean",
          "generate_lattice(), fluctuate(intensity) and scale(scaling) in one pass, as a "
          "sweep's step does.")
      .def("set_mode", &setMode,
          py::arg("mode"), py::arg("para"),
          "Sets the strain matrix of a deformation mode of the sweep (1 plane strain, 2 stretch "
          "along x, 3 stretch along z, 4 shear, 5 stretch of x and z with shear) at para; "
          "apply_strain() applies it.")
      .def_property(
          "strain_matrix",
          [](const Board& b) {
            py::array_t<double> m({3, 3});
            std::copy_n(b.board().strainMatrix.begin(), 9, m.mutable_data());
            return m;
          },
          [](Board& b, const py::array_t<double, py::array::c_style | py::array::forcecast>& m) {
            // Only replaces the stored matrix; the points stay where they are until
            // apply_strain(). A refused matrix throws before the assignment and leaves the old
            // one.
            const StrainMatrix strain = strainFrom(m);
            withLibrary([&] { b.board().strainMatrix = strain; });
          },
          "the 3 x 3 deformation matrix that apply_strain() applies (a copy; assign to set it)")
      .def(
          "apply_strain", [](Board& b) { withLibrary([&] { b.board().applyStrain(); }); },
          "Maps every lattice point by the strain matrix.")
      .def(
          "strain",
          [](Board& b, const py::array_t<double, py::array::c_style | py::array::forcecast>& m) {
            // Read before the library is entered, since the numpy array needs the GIL. The matrix
            // stays set afterwards, so strain_matrix returns it and a later apply_strain() uses it
            // again.
            const StrainMatrix strain = strainFrom(m);
            withLibrary([&] {
              b.board().strainMatrix = strain;
              b.board().applyStrain();
            });
          },
          py::arg("matrix"), "Sets the strain matrix (3 x 3) and applies it.")
      .def("totals", &totals,
           "The totals and densities of the aggregate, measured afresh, by the names of the "
           "row CSV's columns; boundary_area as the rows take it under the mean pull (each "
           "face a fan about its centroid), fixed_fan_boundary_area as under the walk order.")
      .def("grain_measures", &grainMeasures,
           "Each grain's index i, j, k, deformed centre, the volume its surface encloses and "
           "the surface's area (each face a fan about its centroid), the area of the fixed fans "
           "of the face table, crease and diagonal length and the length of its 36 edges, in "
           "walk order; whether it is in the bulk (its 14 faces shared), whether it is not "
           "star-shaped about its centre (nonstar; also as inverted, its older name), "
           "whether it is broken (a negative volume, or a surface that crosses itself or a "
           "neighbour's) and whether it is degenerate (exactly no volume, crossing nothing).")
      .def("grain_surfaces", &grainSurfaces, py::arg("flat") = false,
           "(points, triangles): every grain's surface points (G, 38, 3), its 24 vertices and "
           "then its 14 faces' centroids, and the 72 outward triangles (72, 3), each face a fan "
           "about its centroid, as point numbers; flat=True gives points (G*38, 3) and "
           "triangles (G*72, 3) numbering them, ready for meshio.")
      .def_property_readonly(
          "points",
          [](py::object self) {
            // Takes self as a py::object so that it can be given to the array as its base: numpy
            // then makes a view instead of a copy, and the view keeps the Board alive for as long
            // as it exists.
            LatticeStore& lattice = self.cast<Board&>().board().lattice;
            const py::ssize_t n = lattice.storedCount();
            const auto item = static_cast<py::ssize_t>(sizeof(double));
            // The strides describe memory that holds all x, then all y, then all z: one double
            // from row to row, n doubles from column to column. With n = 1000, the z of row 2 is
            // double 2 + 2 * 1000 = 2002 from lattice.x(). The view is right only while the three
            // runs stay back to back.
            return py::array_t<double>({n, py::ssize_t{3}}, {item, item * n}, lattice.x(), self);
          },
          "the stored lattice points as a writable (n, 3) view of the board's memory")
      .def(
          "point",
          [](const Board& b, std::int64_t n) {
            // Bounded by the defined lattice, not by storedCount(), because point() also answers
            // for points that are not stored.
            if (n < 0 || n >= b.board().pointCount)
              throw py::index_error("point " + std::to_string(n) + ": expected 0 to " +
                                    std::to_string(b.board().pointCount - 1));
            // The lambda returns the point by value, so it outlives the lock, and pointArray()
            // runs after withLibrary() has taken the GIL back.
            return pointArray(withLibrary([&] { return b.board().point(n); }));
          },
          py::arg("n"), "Point n of the defined lattice, stored or produced from the record.")
      .def(
          "defined_index",
          [](const Board& b, const std::array<int, 3>& cell, int p) {
            // definedCells() gives the number of cells along each axis, so valid indices end one
            // below it.
            const CellIndex defined = b.board().lattice.definedCells();
            if (cell[0] < 0 || cell[1] < 0 || cell[2] < 0 || cell[0] >= defined.x ||
                cell[1] >= defined.y || cell[2] >= defined.z)
              throw py::index_error("cell " + cellText(cell) + " is off the lattice");
            checkPointNumber(p);
            return b.board().lattice.definedIndex(cellOf(cell), p);
          },
          py::arg("cell"), py::arg("p"), "The number of point p of a cell, for point(n).")
      .def(
          "stored_index",
          [](const Board& b, const std::array<int, 3>& cell, int p) {
            // Negative indices are turned away before isStored() is asked; the upper limits are
            // left to isStored().
            if (cell[0] < 0 || cell[1] < 0 || cell[2] < 0 ||
                !b.board().lattice.isStored(cellOf(cell)))
              throw py::index_error("cell " + cellText(cell) + " is not stored");
            checkPointNumber(p);
            // A row of points, not a number for point(): use defined_index() for that, as the two
            // numberings need not agree where some defined points are not stored.
            return b.board().lattice.storedIndex(cellOf(cell), p);
          },
          py::arg("cell"), py::arg("p"), "The row of point p of a stored cell in points.")
      .def(
          "vertices",
          [](const Board& b, int i, int j, int k) {
            // Gathered into a local buffer without the GIL; the numpy array is created and filled
            // only afterwards, as a copy that later operations do not change.
            TetraVertices vertices;
            withLibrary([&] { b.board().gatherTetra(i, j, k, vertices); });
            py::array_t<double> out({std::int64_t{kTetraVertexCount}, std::int64_t{3}});
            double* values = out.mutable_data();
            for (const Point3& v : vertices) {
              *values++ = v.x;
              *values++ = v.y;
              *values++ = v.z;
            }
            return out;
          },
          py::arg("i"), py::arg("j"), py::arg("k"), "The 24 vertices of the Tetra (i, j, k).");
}

}  // namespace tetrastereo::python
