#!/usr/bin/env python3
"""The cut of a tessellation's deformed cells, computed a second way.

    python3 tests/tools/test_complex_section_exact.py --bench PATH

PATH is tessellation-poisson-voronoi-sections, whose --export writes a small
sheared periodic Poisson-Voronoi aggregate (its box's deformed sides, each
cell's faces as deformed corners in the cell's own frame), a vertical section
with its frame, and the program's counts in that frame. Here each cell is
placed at every image of the box near the frame, clipped by the plane on its
own (the crossings of its faces' sides, their convex hull), and the frame's
counts are made from these polygons alone: the profiles that Gundersen's
frame counts (so N_A), those inside it and those its edge cuts, the triple
points (the distinct crossings of the cells' edges) in it and the length of
the traces in it (half the profiles' perimeters there). Exit status 0 when
every count agrees, 1 when one does not, 77 without numpy.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

try:
    import numpy as np
except ImportError:
    np = None


def read_case(directory):
    cells, faces = [], None
    with open(os.path.join(directory, "cells.txt")) as f:
        for line in f:
            word, *values = line.split()
            numbers = [float(v) for v in values]
            if word == "sides":
                sides = np.array(numbers).reshape(3, 3)
            elif word == "plane":
                normal, across, up = (np.array(numbers[i:i + 3]) for i in (0, 3, 6))
                position = numbers[9]
            elif word == "frame":
                frame = numbers
            elif word == "cell":
                faces = []
                cells.append(faces)
            else:
                faces.append(np.array(numbers).reshape(-1, 3))
    counts = {}
    with open(os.path.join(directory, "counts.txt")) as f:
        for line in f:
            name, value = line.split()
            counts[name] = float(value)
    return sides, (normal, across, up, position), frame, cells, counts


def hull(points):
    """Andrew's monotone chain, counter-clockwise, collinear points dropped."""
    points = sorted(set(points))
    if len(points) < 3:
        return points

    def turn(o, a, b):
        return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0])

    lower, upper = [], []
    for p in points:
        while len(lower) >= 2 and turn(lower[-2], lower[-1], p) <= 0:
            lower.pop()
        lower.append(p)
    for p in reversed(points):
        while len(upper) >= 2 and turn(upper[-2], upper[-1], p) <= 0:
            upper.pop()
        upper.append(p)
    return lower[:-1] + upper[:-1]


def profiles(sides, plane, frame, cells):
    """Every cell image's cut that can meet the frame, and every edge crossing."""
    normal, across, up, position = plane
    u0, v0, u1, v1 = frame
    span = max(u1 - u0, v1 - v0)
    polygons, crossings = [], set()
    shifts = np.array([(x, y, z) for x in range(-3, 4) for y in range(-3, 4) for z in range(-3, 4)])
    offsets = shifts @ sides
    for faces in cells:
        points = np.vstack(faces)
        h, u, v = points @ normal, points @ across, points @ up
        dh, du, dv = offsets @ normal, offsets @ across, offsets @ up
        near = ((h.min() + dh <= position) & (h.max() + dh >= position)
                & (u.max() + du >= u0 - span) & (u.min() + du <= u1 + span)
                & (v.max() + dv >= v0 - span) & (v.min() + dv <= v1 + span))
        for offset in offsets[near]:
            corners = []
            for face in faces:
                placed = face + offset
                heights = placed @ normal
                for n in range(len(placed)):
                    a, b = n, (n + 1) % len(placed)
                    if (heights[a] >= position) == (heights[b] >= position):
                        continue
                    t = (position - heights[a]) / (heights[b] - heights[a])
                    x = placed[a] + t * (placed[b] - placed[a])
                    corners.append((round(float(x @ across), 9), round(float(x @ up), 9)))
            if corners:
                polygons.append(hull(corners))
                crossings.update(corners)
    return polygons, crossings


def segment_meets_polygon(p, q, polygon):
    """Whether the closed segment pq meets the closed convex polygon."""
    def inside(point):
        for n in range(len(polygon)):
            a, b = polygon[n], polygon[(n + 1) % len(polygon)]
            if (b[0] - a[0]) * (point[1] - a[1]) - (b[1] - a[1]) * (point[0] - a[0]) < 0:
                return False
        return True

    if inside(p) or inside(q):
        return True

    def side(a, b, c):
        return (b[0] - a[0]) * (c[1] - a[1]) - (b[1] - a[1]) * (c[0] - a[0])

    for n in range(len(polygon)):
        a, b = polygon[n], polygon[(n + 1) % len(polygon)]
        if side(p, q, a) * side(p, q, b) <= 0 and side(a, b, p) * side(a, b, q) <= 0:
            return True
    return False


def clipped(polygon, frame):
    """The polygon's part inside the frame (Sutherland-Hodgman)."""
    u0, v0, u1, v1 = frame
    edges = [(lambda p: p[0] >= u0, 0, u0), (lambda p: p[0] <= u1, 0, u1),
             (lambda p: p[1] >= v0, 1, v0), (lambda p: p[1] <= v1, 1, v1)]
    for keep, axis, at in edges:
        out = []
        for n in range(len(polygon)):
            p, q = polygon[n], polygon[(n + 1) % len(polygon)]
            if keep(p):
                out.append(p)
            if keep(p) != keep(q):
                t = (at - p[axis]) / (q[axis] - p[axis])
                out.append((p[0] + t * (q[0] - p[0]), p[1] + t * (q[1] - p[1])))
        polygon = out
        if not polygon:
            break
    return polygon


def area(polygon):
    return 0.5 * sum(polygon[n][0] * polygon[(n + 1) % len(polygon)][1]
                     - polygon[(n + 1) % len(polygon)][0] * polygon[n][1]
                     for n in range(len(polygon)))


def length_inside(p, q, frame):
    """The length of the segment pq inside the frame (Liang-Barsky)."""
    u0, v0, u1, v1 = frame
    du, dv = q[0] - p[0], q[1] - p[1]
    t0, t1 = 0.0, 1.0
    for direction, distance in ((-du, p[0] - u0), (du, u1 - p[0]), (-dv, p[1] - v0), (dv, v1 - p[1])):
        if direction == 0:
            if distance < 0:
                return 0.0
            continue
        t = distance / direction
        if direction > 0:
            t1 = min(t1, t)
        else:
            t0 = max(t0, t)
    return max(0.0, t1 - t0) * math.hypot(du, dv)


def frame_counts(polygons, crossings, frame):
    u0, v0, u1, v1 = frame
    far = 1e6 * (abs(u0) + abs(u1) + abs(v0) + abs(v1) + 1)
    exclusion = [((u0, v0), (u0, far)), ((u0, v0), (u1, v0)), ((u1, v0), (u1, -far))]
    counted = inside = cut = 0
    trace = 0.0
    for polygon in polygons:
        us, vs = [p[0] for p in polygon], [p[1] for p in polygon]
        piece = clipped(polygon, frame)
        meets = bool(piece) and area(piece) > 0
        if meets and not any(segment_meets_polygon(p, q, polygon) for p, q in exclusion):
            counted += 1
        if u0 <= min(us) and max(us) <= u1 and v0 <= min(vs) and max(vs) <= v1:
            inside += 1
        elif meets:
            cut += 1
        trace += sum(length_inside(polygon[n], polygon[(n + 1) % len(polygon)], frame)
                     for n in range(len(polygon))) / 2
    triples = sum(1 for (u, v) in crossings if u0 <= u < u1 and v0 <= v < v1)
    return {"counted": counted, "profiles": inside, "cut_profiles": cut,
            "triple_points": triples, "trace_length": trace}


def check(bench):
    with tempfile.TemporaryDirectory() as directory:
        subprocess.run([bench, "--export", directory], check=True)
        sides, plane, frame, cells, program = read_case(directory)
    polygons, crossings = profiles(sides, plane, frame, cells)
    here = frame_counts(polygons, crossings, frame)
    frame_area = (frame[2] - frame[0]) * (frame[3] - frame[1])
    print(f"N_A: program {program['counted'] / frame_area:.6f}, clipped cells "
          f"{here['counted'] / frame_area:.6f} ({here['counted']} profiles in the frame)")
    failures = []
    for name in ("counted", "profiles", "cut_profiles", "triple_points"):
        if program[name] != here[name]:
            failures.append(f"{name}: program {program[name]:g}, clipped cells {here[name]}")
    trace = program["trace_length"]
    if abs(trace - here["trace_length"]) > 1e-7 * trace:
        failures.append(f"trace_length: program {trace!r}, clipped cells {here['trace_length']!r}")
    if here["counted"] < 20:
        failures.append(f"only {here['counted']} profiles in the frame")
    return failures


def test_counts_from_clipped_cells():
    bench = os.environ.get("TETRASTEREO_SECTIONS_BENCH")
    if np is None or not bench:
        import pytest
        pytest.skip("numpy or TETRASTEREO_SECTIONS_BENCH missing")
    assert check(bench) == []


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bench", required=True)
    arguments = parser.parse_args()
    if np is None:
        print("numpy is missing")
        return 77
    failures = check(arguments.bench)
    for failure in failures:
        print(failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
