#!/usr/bin/python3
"""Draw the Laguerre cells' equivalent diameters beside the requested log-normal law.

    plot_laguerre_diameters.py FIGURE.txt... -o OUTPUT.png

Each FIGURE.txt is what `tessellation-laguerre --figure FILE` writes: a
header line with the packing, its fraction, the radius law's mean and
standard deviation and the scale (box volume / spheres' volume)^(1/3), then
one cell a line, its equivalent diameter and its sphere's diameter. Every
diameter is drawn over the mean of the requested law scaled to the box
(2 x mean radius x scale), so that packings of different fractions share one
axis; the curve is the requested log-normal law on that axis (mean 1,
standard deviation the law's sd/mean). The legend gives each histogram's
mean and standard deviation on that axis.
"""

import argparse
import math
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402


def read_figure(path):
    with open(path, encoding="utf-8") as f:
        header = f.readline().split()
        fields = dict(zip(header[1::2], header[2::2]))
        cells = np.loadtxt(f, comments="#", ndmin=2)
    return fields, cells[:, 0]


def lognormal_density(x, mean, deviation):
    variance = math.log1p((deviation / mean) ** 2)
    mu = math.log(mean) - 0.5 * variance
    return np.exp(-((np.log(x) - mu) ** 2) / (2 * variance)) / (x * math.sqrt(2 * math.pi * variance))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("figures", nargs="+")
    parser.add_argument("-o", "--output", required=True)
    args = parser.parse_args()
    figure, axes = plt.subplots(figsize=(7, 4.5), dpi=100)
    bins = np.linspace(0.0, 2.5, 51)
    relative = None
    for path in args.figures:
        fields, diameters = read_figure(path)
        mean_radius, radius_sd = float(fields["radius_mean"]), float(fields["radius_sd"])
        x = diameters / (2 * mean_radius * float(fields["scale"]))
        relative = radius_sd / mean_radius
        label = (f"cells, {fields['packing']} packing, fraction {float(fields['fraction']):.3f}: "
                 f"mean {x.mean():.3f}, sd {x.std(ddof=1):.3f}")
        axes.hist(x, bins=bins, density=True, histtype="step", linewidth=1.6, label=label)
    grid = np.linspace(0.01, 2.5, 400)
    axes.plot(grid, lognormal_density(grid, 1.0, relative), "k--", linewidth=1.2,
              label=f"requested log-normal, scaled: mean 1, sd {relative:.3f}")
    axes.set_xlabel("equivalent diameter / mean of the requested law scaled to the box")
    axes.set_ylabel("probability density")
    axes.set_title("Laguerre cells of log-normal spheres against the requested law")
    axes.set_ylim(0.0, 1.4 * axes.get_ylim()[1])
    axes.legend(fontsize=8, loc="upper right")
    figure.tight_layout()
    figure.savefig(args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
