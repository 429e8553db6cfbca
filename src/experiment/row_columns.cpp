/*
 * Turns the rows of a sweep into CSV text, driven by one table that pairs each column's name,
 * kind, unit and meaning with a function that reads its value from a SweepRow. The header and the
 * rows walk that table in the same order, so a value stands under its own name as long as both go
 * through it. A column is added as one more entry at the table's end together with a higher
 * kRowColumnCount. The two isotropic ratios are computed from the principal stretches when the row
 * is written. Numbers share one conversion to text, which loses no digits.
 */
#include <tetrastereo/experiment/row_columns.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <ostream>

#include <tetrastereo/driver/analytic_values.h>

namespace tetrastereo {

namespace {

// Writes the text into `text` and returns its end.
char* shortestText(double value, char (&text)[32]) {
  // Handled before to_chars because that may write a sign or a suffix on a not-a-number, depending
  // on the library and on the bits of the value; this way a reader meets one spelling. copy_n
  // returns the place after the third character, the same kind of end that to_chars gives.
  if (std::isnan(value)) return std::copy_n("nan", 3, text);
  // Without a precision argument to_chars picks the shortest digits that read back to the same
  // double, with a point whatever the locale. The longest such text, as in
  // -2.2250738585072014e-308, has 24 characters, so 32 are enough and the error code is not looked
  // at. No terminating zero is written: callers must use the returned end. The parameter is a
  // reference to the array, which is why sizeof gives 32 here and not the size of a pointer.
  return std::to_chars(text, text + sizeof text, value).ptr;
}

// These three short names only keep the table's entries on one line. A position says which row
// this is, so replicate, intensity and para carry it and no other column does.
constexpr ColumnKind kPosition = ColumnKind::kPosition;
// The principal stretches and axes carry this kind as well, since they follow from the step's
// matrix F and not from the board that was measured.
constexpr ColumnKind kPredicted = ColumnKind::kPredicted;
// Counts of grains carry this kind too, although they are whole numbers. Their entries cast them
// to double because the table has one function type for all columns.
constexpr ColumnKind kMeasured = ColumnKind::kMeasured;

// Component u (x, y, z) of principal axis k (1, 2, 3 from 0).
template <int K, int U>
double axisComponent(const SweepRow& r) {
  // The axis and the component are template arguments, not function arguments, so that each
  // instance is a plain function of a row whose address fits RowColumn::value. A lambda that
  // captured the two numbers would not convert to that pointer. For example, axisComponent<2, 0>
  // gives the column axis3_x.
  const Point3& axis = r.principal.axes[K];
  // A U other than 0 or 1 reads z, so an entry with a wrong index would compile and print the
  // wrong component.
  return U == 0 ? axis.x : U == 1 ? axis.y : axis.z;
}

}  // namespace

// The first fourteen columns are those of the first release, in their order;
// later columns are added at the end so that scripts reading by position
// keep working.
const std::array<RowColumn, kRowColumnCount> kRowColumns{{
    {"replicate", kPosition, "1", "repeat number, from 0",
     [](const SweepRow& r) { return static_cast<double>(r.replicate); }},
    {"intensity", kPosition, "1", "vertex fluctuation intensity of the step",
     [](const SweepRow& r) { return r.intensity; }},
    {"para", kPosition, "1", "deformation parameter of the step",
     [](const SweepRow& r) { return r.step.para; }},
    {"epsplain", kPredicted, "1", "equivalent strain of the step as the closed forms define it",
     [](const SweepRow& r) { return r.step.analytic.epsplain; }},
    {"edge_theory", kPredicted, "1", "closed-form prediction of the triple-line length ratio",
     [](const SweepRow& r) { return r.step.analytic.edgtheory; }},
    {"surface_theory", kPredicted, "1", "closed-form prediction of the boundary area ratio",
     [](const SweepRow& r) { return r.step.analytic.surftheory; }},
    {"line_ratio", kMeasured, "1", "total triple-line length over that of the reference board",
     [](const SweepRow& r) { return r.lineRatio; }},
    {"diagonal_length", kMeasured, "length",
     "total length of folded face diagonals, each shared line counted once",
     [](const SweepRow& r) { return r.step.diagonalLength; }},
    {"crease_length", kMeasured, "length",
     "total length of crease edges, each shared line counted once",
     [](const SweepRow& r) { return r.step.creaseLength; }},
    {"boundary_ratio", kMeasured, "1", "total boundary area over that of the reference board",
     [](const SweepRow& r) { return r.boundaryRatio; }},
    {"line_length", kMeasured, "length",
     "total triple-line length L, crease edges and folded diagonals, the free surface included",
     [](const SweepRow& r) { return r.step.lineLength; }},
    {"boundary_area", kMeasured, "length^2",
     "total boundary area, the shared faces and the free outer surface alike weighted by 1/2",
     [](const SweepRow& r) { return r.step.boundaryArea; }},
    {"ideal_line_ratio", kPredicted, "1",
     "exact triple-line length ratio of the perfect packing under the same matrices",
     [](const SweepRow& r) { return r.idealLineRatio; }},
    {"ideal_boundary_ratio", kPredicted, "1",
     "exact boundary area ratio of the perfect packing under the same matrices",
     [](const SweepRow& r) { return r.idealBoundaryRatio; }},
    {"von_mises_strain", kPredicted, "1",
     "logarithmic equivalent strain of the step's deformation matrix",
     [](const SweepRow& r) { return r.vonMisesStrain; }},
    {"volume", kMeasured, "length^3",
     "volume of the aggregate, the sum of the volumes the grains' surfaces enclose",
     [](const SweepRow& r) { return r.volume; }},
    {"sv", kMeasured, "1/length",
     "boundary area of the bulk (the grains whose 14 faces are all shared), each face once, "
     "per unit volume of the bulk",
     [](const SweepRow& r) { return r.sv; }},
    {"lv", kMeasured, "1/length^2",
     "length of the bulk's triple lines, the edges where three grains meet, each once, per unit "
     "volume of the bulk",
     [](const SweepRow& r) { return r.lv; }},
    {"pl_x", kMeasured, "1/length",
     "boundary intersections per unit length of a test line along x, in the bulk",
     [](const SweepRow& r) { return r.densities.pl[0]; }},
    {"pl_y", kMeasured, "1/length", "the same along y",
     [](const SweepRow& r) { return r.densities.pl[1]; }},
    {"pl_z", kMeasured, "1/length", "the same along z",
     [](const SweepRow& r) { return r.densities.pl[2]; }},
    {"la_x", kMeasured, "1/length",
     "boundary trace length per unit area of a section plane normal to x, in the bulk",
     [](const SweepRow& r) { return r.densities.la[0]; }},
    {"la_y", kMeasured, "1/length", "the same on a plane normal to y",
     [](const SweepRow& r) { return r.densities.la[1]; }},
    {"la_z", kMeasured, "1/length", "the same on a plane normal to z",
     [](const SweepRow& r) { return r.densities.la[2]; }},
    {"pa_x", kMeasured, "1/length^2",
     "triple points per unit area of a section plane normal to x, in the bulk",
     [](const SweepRow& r) { return r.densities.pa[0]; }},
    {"pa_y", kMeasured, "1/length^2", "the same on a plane normal to y",
     [](const SweepRow& r) { return r.densities.pa[1]; }},
    {"pa_z", kMeasured, "1/length^2", "the same on a plane normal to z",
     [](const SweepRow& r) { return r.densities.pa[2]; }},
    {"orientation_parallel", kMeasured, "1",
     "share of the boundary area oriented parallel to axis 1, the direction of the largest "
     "principal stretch (two-part model from pl_1, pl_2, pl_3)",
     [](const SweepRow& r) { return r.orientation.parallel; }},
    {"orientation_perpendicular", kMeasured, "1",
     "share of the boundary area oriented across axis 3, the normal of the plane of the two "
     "largest principal stretches (two-part model from pl_1, pl_2, pl_3)",
     [](const SweepRow& r) { return r.orientation.perpendicular; }},
    {"nonstar_grains", kMeasured, "1",
     "grains not star-shaped about their centre: a pyramid from the centre over one of the "
     "triangles of their surface (each face a fan about its centroid) has a negative height",
     [](const SweepRow& r) { return static_cast<double>(r.nonstarGrains); }},
    {"broken_grains", kMeasured, "1",
     "grains whose surface bounds no solid of its own: it encloses a negative volume, or "
     "crosses itself or a neighbour's surface",
     [](const SweepRow& r) { return static_cast<double>(r.brokenGrains); }},
    {"triple_line_length", kMeasured, "length",
     "total length of the triple lines, the edges of the faces, each once, whether or not the "
     "surface folds along them; an edge of the free surface a third for each grain it has",
     [](const SweepRow& r) { return r.tripleLineLength; }},
    {"triple_line_ratio", kMeasured, "1", "triple_line_length over that of the reference board",
     [](const SweepRow& r) { return r.tripleLineRatio; }},
    {"bulk_grains", kMeasured, "1",
     "grains of the bulk, those whose 14 faces another grain of the board shares",
     [](const SweepRow& r) { return static_cast<double>(r.bulkGrains); }},
    {"bulk_volume", kMeasured, "length^3", "volume of the bulk, over which the densities are taken",
     [](const SweepRow& r) { return r.bulkVolume; }},
    {"stretch_1", kPredicted, "1",
     "largest principal stretch of the step's matrix F, the square root of the largest "
     "eigenvalue of F F^T",
     [](const SweepRow& r) { return r.principal.stretches[0]; }},
    {"stretch_2", kPredicted, "1", "second principal stretch",
     [](const SweepRow& r) { return r.principal.stretches[1]; }},
    {"stretch_3", kPredicted, "1", "smallest principal stretch, |det F| / (stretch_1 stretch_2)",
     [](const SweepRow& r) { return r.principal.stretches[2]; }},
    {"axis1_x", kPredicted, "1",
     "x component of axis 1, the unit eigenvector of F F^T of stretch_1, its largest component "
     "positive",
     axisComponent<0, 0>},
    {"axis1_y", kPredicted, "1", "y component of axis 1", axisComponent<0, 1>},
    {"axis1_z", kPredicted, "1", "z component of axis 1", axisComponent<0, 2>},
    {"axis2_x", kPredicted, "1",
     "x component of axis 2, the unit eigenvector of F F^T of stretch_2, its largest component "
     "positive",
     axisComponent<1, 0>},
    {"axis2_y", kPredicted, "1", "y component of axis 2", axisComponent<1, 1>},
    {"axis2_z", kPredicted, "1", "z component of axis 2", axisComponent<1, 2>},
    {"axis3_x", kPredicted, "1",
     "x component of axis 3, the unit eigenvector of F F^T of stretch_3, axis 1 x axis 2",
     axisComponent<2, 0>},
    {"axis3_y", kPredicted, "1", "y component of axis 3", axisComponent<2, 1>},
    {"axis3_z", kPredicted, "1", "z component of axis 3", axisComponent<2, 2>},
    {"pl_1", kMeasured, "1/length",
     "boundary intersections per unit length of a test line along axis 1, in the bulk",
     [](const SweepRow& r) { return r.orientation.pl[0]; }},
    {"pl_2", kMeasured, "1/length", "the same along axis 2",
     [](const SweepRow& r) { return r.orientation.pl[1]; }},
    {"pl_3", kMeasured, "1/length", "the same along axis 3",
     [](const SweepRow& r) { return r.orientation.pl[2]; }},
    {"sv_isotropic", kMeasured, "1/length",
     "isotropic part of sv by the three-part analysis of pl_1, pl_2, pl_3",
     [](const SweepRow& r) { return r.orientation.parts.isotropic; }},
    {"sv_planar", kMeasured, "1/length",
     "part of sv parallel to the plane of axes 1 and 2 (normals along axis 3)",
     [](const SweepRow& r) { return r.orientation.parts.planar; }},
    {"sv_linear", kMeasured, "1/length",
     "part of sv parallel to axis 1 (containing it, normals spread evenly about it)",
     [](const SweepRow& r) { return r.orientation.parts.linear; }},
    {"fit_residual", kMeasured, "1",
     "(S_P - sv) / sv, S_P the sv that pl_1, pl_2, pl_3 give under the three-part model",
     [](const SweepRow& r) { return r.orientation.parts.fitResidual; }},
    {"fabric_xx", kMeasured, "1",
     "fabric tensor T = sum A n n^T / sum A over the bulk's boundary faces, entry xx",
     [](const SweepRow& r) { return r.orientation.fabric[0]; }},
    {"fabric_yy", kMeasured, "1", "fabric tensor, entry yy",
     [](const SweepRow& r) { return r.orientation.fabric[1]; }},
    {"fabric_zz", kMeasured, "1", "fabric tensor, entry zz",
     [](const SweepRow& r) { return r.orientation.fabric[2]; }},
    {"fabric_xy", kMeasured, "1", "fabric tensor, entry xy",
     [](const SweepRow& r) { return r.orientation.fabric[3]; }},
    {"fabric_xz", kMeasured, "1", "fabric tensor, entry xz",
     [](const SweepRow& r) { return r.orientation.fabric[4]; }},
    {"fabric_yz", kMeasured, "1", "fabric tensor, entry yz",
     [](const SweepRow& r) { return r.orientation.fabric[5]; }},
    {"fabric_1", kMeasured, "1", "largest eigenvalue of the fabric tensor",
     [](const SweepRow& r) { return r.orientation.fabricEigenvalues[0]; }},
    {"fabric_2", kMeasured, "1", "middle eigenvalue of the fabric tensor",
     [](const SweepRow& r) { return r.orientation.fabricEigenvalues[1]; }},
    {"fabric_3", kMeasured, "1", "smallest eigenvalue of the fabric tensor",
     [](const SweepRow& r) { return r.orientation.fabricEigenvalues[2]; }},
    {"anisotropy", kMeasured, "1",
     "degree of anisotropy of the boundaries, 1 - fabric_3 / fabric_1: 0 when isotropic",
     [](const SweepRow& r) { return r.orientation.anisotropy; }},
    {"isotropic_line_ratio", kPredicted, "1",
     "expected length ratio of lines whose directions t are uniform on the sphere under the "
     "step's matrix F, the mean of |F t|: R_G(stretch_1^2, stretch_2^2, stretch_3^2)",
     [](const SweepRow& r) { return isotropicLineRatio(r.principal.stretches); }},
    {"isotropic_boundary_ratio", kPredicted, "1",
     "expected area ratio of boundaries whose normals n are uniform on the sphere under the "
     "step's matrix F, the mean of det F |F^-T n|: the surface area of the ellipsoid F(unit "
     "ball) over 4 pi",
     [](const SweepRow& r) { return isotropicBoundaryRatio(r.principal.stretches); }},
    {"degenerate_grains", kMeasured, "1",
     "grains whose surface encloses exactly no volume and crosses nothing, such as a grain "
     "that the scaling shrank onto its centre; measured as they are, never a reason to stop",
     [](const SweepRow& r) { return static_cast<double>(r.degenerateGrains); }},
    {"cells", kMeasured, "1",
     "grains of the aggregate: the board's Tetras (--structure kelvin), or the tessellation's "
     "cells, in a free box the unbounded ones included",
     [](const SweepRow& r) { return static_cast<double>(r.cells); }},
}};

// The text is built in a local array and passed on at once, so a row of many numbers needs no
// string for each.
std::ostream& operator<<(std::ostream& out, CsvNumber number) {
  char text[32];
  // The end is one past the last character, so the length written below is end - text; for 0.5
  // that is 3.
  const char* end = shortestText(number.value, text);
  // write is unformatted output: a width, fill or precision set on the stream has no effect on the
  // number.
  return out.write(text, end - text);
}

// Gives the same text as streaming a CsvNumber, for callers that build a message or compare text.
// The refusals of the section options use it, so the figures they quote look as they do in the
// rows.
std::string csvNumber(double value) {
  char text[32];
  // Both arguments point into the same array, and the string copies the characters only after
  // shortestText has filled it, so the order in which the arguments are evaluated does not matter.
  return std::string(text, shortestText(value, text));
}

// Writes the names alone, without quoting. That works because no name in the table holds a comma,
// a quote or a line break; a new name has to keep to this, while units and meanings are free to
// use commas since they are not written here.
void writeRowHeader(std::ostream& out) {
  out << kRowColumns[0].name;
  // The comma goes before each later name, so the line ends without a stray separator: 68 columns
  // give 67 commas. The loop takes its length from the table, and if kRowColumnCount were raised
  // without a new entry, the last entry would be zero-initialised and its null name would reach
  // the stream.
  for (std::size_t c = 1; c < kRowColumns.size(); ++c) out << ',' << kRowColumns[c].name;
  out << '\n';
}

// The replicate is a whole number and prints as one.
void writeRow(std::ostream& out, const SweepRow& row) {
  // Streamed from the field and not through the table's function for column 0, whose cast to
  // double would print replicate 100000 as 1e+05, the shorter of its two spellings. The table's
  // entry for it must still stay first, as the header takes its name from there.
  out << row.replicate;
  // Starts at 1 because column 0 is written above. Other counts, such as cells, do go through
  // CsvNumber, so 100000 grains print as 1e+05, which reads back to the same number.
  for (std::size_t c = 1; c < kRowColumns.size(); ++c)
    out << ',' << CsvNumber{kRowColumns[c].value(row)};
  // A plain line break and no flush: when the rows reach the file is left to the stream and its
  // owner.
  out << '\n';
}

}  // namespace tetrastereo
