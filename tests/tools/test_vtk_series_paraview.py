"""ParaView plays each aggregate's file series of tetrastereo-sweep --vtk.

    pvbatch tests/tools/test_vtk_series_paraview.py SWEEP

Runs a sweep along the deformation path with pictures, opens every
steps-R-I.vtk.series with ParaView's own reader and steps through its times:
they must be the paras drawn, in order, each showing the file of its para
(as its field data says) with every grain. Exit status 0 on pass, 1 on a
failed check, 77 where pvbatch cannot import ParaView's Python modules
(Debian's python3-paraview, which conflicts with python3-vtk9; its files
unpacked elsewhere and named by PYTHONPATH do too).
"""

import os
import subprocess
import sys
import tempfile

SKIP = 77
# A grain's points: its 24 corners, then the centroids of its 14 faces.
GRAIN_POINTS = 24 + 14


def main(sweep):
    try:
        from paraview import servermanager
        from paraview.simple import Delete, OpenDataFile
    except ImportError as error:
        print(f"skipped: no ParaView Python modules ({error})")
        return SKIP
    with tempfile.TemporaryDirectory() as work:
        run = subprocess.run([sweep, "--quiet", "--board", "4,4,4", "--intensities", "0.5,-0.25",
                              "--mode", "4", "--para", "0.5,0,-1,1", "--path", "--vtk", "v",
                              "--vtk-steps", "1,-1,0"], cwd=work, capture_output=True, text=True)
        if run.returncode != 0:
            print(f"FAILED: the sweep ended with {run.returncode}: {run.stderr}")
            return 1
        for aggregate in ("0-0.5", "0--0.25"):
            reader = OpenDataFile(os.path.join(work, "v", f"steps-{aggregate}.vtk.series"))
            times = list(reader.TimestepValues)
            if times != [-1.0, 0.0, 1.0]:
                print(f"FAILED: {aggregate}: times {times}")
                return 1
            for time in times:
                reader.UpdatePipeline(time)
                data = servermanager.Fetch(reader)
                para = data.GetFieldData().GetArray("para").GetValue(0)
                if para != time or data.GetNumberOfPoints() != 16 * GRAIN_POINTS:
                    print(f"FAILED: {aggregate} at {time}: para {para}, "
                          f"{data.GetNumberOfPoints()} points")
                    return 1
            Delete(reader)
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
