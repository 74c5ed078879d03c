"""Checks the main job's results and prints how close the grade came.

    /usr/bin/python3 scripts/main-job-check.py RESULTS_FOLDER PICTURES_FOLDER

Exit status 0 when the graded frame, the .cube (32,772 lines) and the panel
picture are there and the graded frame is closer to the style than the
untouched reference is.
"""
import glob
import os
import sys

import numpy as np
import skimage.io


def rgb(path):
    picture = skimage.io.imread(path)
    scale = 65535.0 if picture.dtype == np.uint16 else (1.0 if picture.dtype.kind == "f" else 255.0)
    return picture[..., :3].astype(np.float64) / scale


def main(results, pictures):
    problems = []
    graded = sorted(glob.glob(os.path.join(results, "graded_*")))
    cubes = glob.glob(os.path.join(results, "*.cube"))
    panel = os.path.join(results, "panel.png")
    if not graded:
        problems.append("no graded frame")
    if len(cubes) != 1:
        problems.append(f"expected one .cube, found {len(cubes)}")
    else:
        with open(cubes[0], "rb") as cube:
            lines = cube.read().split(b"\n")
        if len(lines) != 32773 or lines[-1] != b"" or lines[1] != b"LUT_3D_SIZE 32":
            problems.append(f"{cubes[0]}: {len(lines) - 1} lines, expected 32772")
    if not os.path.exists(panel) or rgb(panel).shape[:2] != (130, 300):
        problems.append("no 300x130 panel picture")
    if graded:
        reference = rgb(os.path.join(pictures, "reference.png"))
        style = rgb(os.path.join(pictures, "style.png"))
        result = rgb(graded[0])
        before = float(np.sqrt(np.mean((reference - style) ** 2)))
        after = float(np.sqrt(np.mean((result - style) ** 2)))
        print(f"RMS distance to the style: reference {before:.4f}, graded {after:.4f}")
        if not after < 0.75 * before:
            problems.append("the graded frame is not clearly closer to the style than the reference")
    for problem in problems:
        print("problem:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], sys.argv[2]))
