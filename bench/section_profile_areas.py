#!/usr/bin/env python3
"""Draw the profile areas of random planes on a Poisson-Voronoi aggregate beside the Kelvin packing's.

    /usr/bin/python3 bench/section_profile_areas.py --sweep PATH -o OUTPUT.png [--smoke]

Runs tetrastereo-sweep (PATH) twice, undeformed, with random planes normal to
x, y and z: on the regular Kelvin packing (--board, no fluctuation, no grain
scaling) and on a periodic Poisson-Voronoi aggregate (--structure voronoi),
whose box the sweep sizes to the Kelvin grain's mean volume d^3/2 at the same
grain size d. The figure is the histogram of the areas of the profiles that
each run's counting frames counted (profiles.csv, counted = 1: a sample of
the profiles in number), in units of the mean grain volume to the power 2/3,
with each sample's mean and the Poisson-Voronoi tessellation's exact mean
profile area 4/Lv = 0.6859 in that unit
(docs/theory/sections-of-random-aggregates.md). --smoke runs both on tiny
aggregates into a temporary file, to show that the script runs.
"""

import argparse
import csv
import os
import subprocess
import sys
import tempfile

# The exact mean profile area of the Poisson-Voronoi tessellation, in units
# of the mean cell volume to the power 2/3: 1/N_A = 4/Lv, Lv = 5.831860.
EXACT_MEAN_AREA = 0.685888
GRAIN = 5.0


def counted_areas(sweep, arguments, directory):
    subprocess.run([sweep, "--quiet", "--grain", str(GRAIN), "--mode", "3", "--para", "1",
                    "--sections", directory, "--section-pictures", "none"] + arguments,
                   check=True, stdout=subprocess.DEVNULL)
    unit = (GRAIN ** 3 / 2) ** (2 / 3)
    with open(os.path.join(directory, "profiles.csv"), newline="") as f:
        return [float(row["area"]) / unit for row in csv.DictReader(f) if row["counted"] == "1"]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sweep", required=True)
    parser.add_argument("-o", "--output")
    parser.add_argument("--smoke", action="store_true")
    arguments = parser.parse_args()
    if not arguments.smoke and not arguments.output:
        parser.error("-o OUTPUT.png is needed without --smoke")
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    planes = "x:4,y:4,z:4" if arguments.smoke else "x:200,y:200,z:200"
    kelvin_board = "12,12,12" if arguments.smoke else "40,40,40"
    cells = "2000" if arguments.smoke else "100000"
    with tempfile.TemporaryDirectory() as scratch:
        kelvin = counted_areas(arguments.sweep,
                               ["--board", kelvin_board, "--intensities", "0", "--scaling", "none",
                                "--section-planes", planes], os.path.join(scratch, "kelvin"))
        voronoi = counted_areas(arguments.sweep,
                                ["--structure", "voronoi", "--cells", cells, "--section-planes",
                                 planes], os.path.join(scratch, "voronoi"))
        output = arguments.output or os.path.join(scratch, "figure.png")
        figure, axes = plt.subplots(figsize=(7, 4.5), dpi=100)
        bins = [n * 0.05 for n in range(0, 81)]
        for areas, label, colour in ((voronoi, "Poisson-Voronoi", "tab:blue"),
                                     (kelvin, "Kelvin packing (regular)", "tab:orange")):
            mean = sum(areas) / len(areas)
            axes.hist(areas, bins=bins, density=True, histtype="step", linewidth=1.6,
                      color=colour, label=f"{label}: {len(areas)} profiles, mean {mean:.4f}")
            axes.axvline(mean, color=colour, linestyle=":", linewidth=1)
        axes.axvline(EXACT_MEAN_AREA, color="black", linestyle="--", linewidth=1,
                     label=f"Poisson-Voronoi exact mean {EXACT_MEAN_AREA}")
        axes.set_xlabel("profile area / (mean grain volume)^(2/3)")
        axes.set_ylabel("probability density")
        axes.set_title("Profiles counted by the frames of random planes normal to x, y, z")
        axes.legend(fontsize=8)
        figure.tight_layout()
        figure.savefig(output)
        print(f"Poisson-Voronoi: {len(voronoi)} profiles, mean area {sum(voronoi) / len(voronoi):.4f}"
              f" (exact {EXACT_MEAN_AREA}); Kelvin: {len(kelvin)} profiles, mean area "
              f"{sum(kelvin) / len(kelvin):.4f}; figure {'written' if arguments.output else 'drawn'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
