"""Large pictures within the documented limits (2^28 pixels, 32768 a side)
through the real tool, the real effect library and the fake companion.

A match whose pictures held whole would pass the memory budget reads them
shrunk for Match Here (which samples them onto a small grid) and grades the
reference's pictures in bands of rows, from file to file. The bands must give
the bytes the whole route gives, and the largest pictures must peak within
the 2 GB budget: they run under an address-space limit of 2 GB, the tool's
own libraries (about 0.6 GB of it) included. The large pictures are flat PNGs
written here, a few MB each; the cases run side by side (the large ones
only in optimised builds: TINTORA_OPTIMISED_BUILD=0 skips them).

    TINTORA_HOST=<tintora-host> /usr/bin/python3 -m pytest test_large_pictures.py
"""
import concurrent.futures
import os
import re
import shutil
import struct
import sys
import tempfile

import numpy as np
import pytest
from PIL import Image

HOST = os.environ.get("TINTORA_HOST", "")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from host_runs import make_installation, run_against_fake, write_flat_png  # noqa: E402

GB = 1000 ** 3
BANDS = "is graded in bands of"


def png_size(path):
    with open(path, "rb") as f:
        return struct.unpack(">II", f.read(24)[16:24])


def asymmetric(path, width, height, seed=1):
    """A picture whose every row and column differ (the effect refuses black ones)."""
    y, x = np.mgrid[0:height, 0:width]
    noise = np.random.RandomState(seed).randint(0, 40, (height, width, 3))
    picture = np.stack([(7 * x) % 256, (11 * y + x // 5) % 256, (x * y) % 256], axis=-1) + noise
    Image.fromarray(np.clip(picture, 0, 255).astype(np.uint8)).save(path)
    return path


def without_time_stamp(data):
    """A file's bytes with the TIFF DateTime tag's text blanked: the only bytes two runs may differ in."""
    return re.sub(rb"\d{4}:\d\d:\d\d \d\d:\d\d:\d\d", b"#" * 19, data)


def partial_files(folder):
    return [name for name in os.listdir(folder) if "~partial-" in name]


def png_complete(path):
    """Whether a PNG file ends with its closing IEND chunk (a cut-off file does not)."""
    with open(path, "rb") as f:
        f.seek(-12, os.SEEK_END)
        return f.read() == b"\0\0\0\0IEND\xaeB`\x82"


def match(folder, references, style, out, bits, memory=None, budget=None):
    """tintora-host match of one reference (a path) or a set of shots (a list of paths)."""
    env = make_installation(os.path.join(folder, "install-" + os.path.basename(out)))
    if budget:
        env["TINTORA_HOST_MEMORY_GB"] = budget
    references = references if isinstance(references, list) else [references]
    argv = [HOST, "match", "--reference", *references, "--style", style, "--out", out, "--bits", str(bits), "--quiet"]
    run, _ = run_against_fake(argv, env, folder, "lut", memory, timeout=600)
    return run


@pytest.fixture(scope="module")
def host():
    if not HOST or not os.path.exists(HOST):
        pytest.skip("TINTORA_HOST names no tintora-host")
    return HOST


# --- bands against the whole route -----------------------------------------------------------
# A budget of 35 MB holds none of the depths' whole routes for a 1001x777
# picture (37 MB at 8 bits, more deeper) but holds the layer and bands of
# a few hundred rows, the last one shorter.
BAND_BUDGET = "0.035"


def whole_and_banded(bits, shots):
    """Every output of a match at no budget and at BAND_BUDGET, by its path in --out. `shots` names
    the references (stem: width, height): one is a single match, more are a set of shots."""
    folder = tempfile.mkdtemp(prefix="tintora-bands-")
    try:
        references = [asymmetric(os.path.join(folder, stem + ".png"), *size, seed=1 + 2 * i)
                      for i, (stem, size) in enumerate(shots.items())]
        style = asymmetric(os.path.join(folder, "style.png"), 29, 31, seed=2)
        result = {}
        for route, budget in (("whole", None), ("banded", BAND_BUDGET)):
            out = os.path.join(folder, route)
            run = match(folder, references if len(references) > 1 else references[0], style, out, bits, budget=budget)
            files = {os.path.relpath(os.path.join(root, name), out): open(os.path.join(root, name), "rb").read()
                     for root, _, names in os.walk(out) for name in names}
            result[route] = {"status": run.returncode, "output": run.stdout, "files": files}
        return result
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def routes(host):
    with concurrent.futures.ThreadPoolExecutor(max_workers=3) as pool:
        shots = {"shot": (1001, 777)}
        return dict(zip((8, 16, 32), pool.map(lambda bits: whole_and_banded(bits, shots), (8, 16, 32))))


@pytest.mark.parametrize("bits", [8, 16, 32])
def test_a_picture_graded_in_bands_holds_the_bytes_of_the_whole_route(routes, bits):
    whole, banded = routes[bits]["whole"], routes[bits]["banded"]
    assert whole["status"] == 0 and banded["status"] == 0, (whole["output"], banded["output"])
    assert BANDS not in whole["output"], whole["output"]
    assert BANDS in banded["output"], banded["output"]
    graded = "graded_0000." + ("tif" if bits == 32 else "png")
    # Every output, and nothing under a temporary name.
    assert sorted(banded["files"]) == sorted(whole["files"]) == sorted([graded, "shot.cube", "panel.png", "compare.png"])
    for name in (graded, "shot.cube", "compare.png"):
        assert without_time_stamp(banded["files"][name]) == without_time_stamp(whole["files"][name]), name


# A set of shots plans each shot's memory as the single match does: under the
# same budget the 1001x777 shot is graded in bands and the small one whole,
# and every output holds the bytes of the set matched with no budget.
@pytest.fixture(scope="module")
def set_routes(host):
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        shots = {"large": (1001, 777), "small": (37, 29)}
        return dict(zip((8, 32), pool.map(lambda bits: whole_and_banded(bits, shots), (8, 32))))


@pytest.mark.parametrize("bits", [8, 32])
def test_a_shot_of_a_set_graded_in_bands_holds_the_bytes_of_the_whole_route(set_routes, bits):
    whole, banded = set_routes[bits]["whole"], set_routes[bits]["banded"]
    assert whole["status"] == 0 and banded["status"] == 0, (whole["output"], banded["output"])
    assert BANDS not in whole["output"], whole["output"]
    notes = [line for line in banded["output"].splitlines() if line.startswith("    note: ")]
    assert len(notes) == 1 and "the 1001x777 reference " + BANDS in notes[0], banded["output"]
    graded = "graded_0000." + ("tif" if bits == 32 else "png")
    expected = sorted([os.path.join("large", graded), os.path.join("small", graded), "large.cube", "small.cube",
                       "shots.png"])
    assert sorted(banded["files"]) == sorted(whole["files"]) == expected
    for name in expected:
        assert without_time_stamp(banded["files"][name]) == without_time_stamp(whole["files"][name]), name


# --- large pictures under the address-space limit --------------------------------------------
# id, reference (width, height, or None: a small picture; a list of them: a
# set of shots), style (the same), bits, text the output holds
LARGE = [
    ("reference-16384", (16384, 16384), None, 8, "Match Here sees it shrunk to 2048x2048"),
    ("style-16384", None, (16384, 16384), 8, "Match Here sees the 16384x16384 style shrunk to 2048x2048"),
    ("reference-32768x4096", (32768, 4096), None, 8, "Match Here sees it shrunk to 2048x256"),
    ("reference-and-style-8192-at-16-bits", (8192, 8192), (8192, 8192), 16,
     "; Match Here sees the 8192x8192 style shrunk to 2048x2048"),
    ("set-with-a-reference-16384", [(16384, 16384), None], None, 8,
     "note: the 16384x16384 reference is graded in bands of"),
]


def run_large(case):
    name, reference_size, style_size, bits, _ = case
    folder = tempfile.mkdtemp(prefix="tintora-large-")
    try:
        def picture(size, stem):
            if size is None:
                return asymmetric(os.path.join(folder, stem + ".png"), 37, 29)
            return write_flat_png(os.path.join(folder, stem + ".png"), *size)

        style, out = picture(style_size, "style"), os.path.join(folder, "out")
        if isinstance(reference_size, list):
            references = [picture(size, "shot%d" % i) for i, size in enumerate(reference_size)]
            graded = [os.path.join(out, "shot%d" % i, "graded_0000.png") for i in range(len(references))]
            sheet, partial = os.path.join(out, "shots.png"), [os.path.dirname(path) for path in graded]
        else:
            references = picture(reference_size, "shot")
            graded, sheet, partial = [os.path.join(out, "graded_0000.png")], os.path.join(out, "compare.png"), [out]
        run = match(folder, references, style, out, bits, memory=2 * GB)
        return {"status": run.returncode, "output": run.stdout,
                "graded_sizes": [png_size(path) if os.path.exists(path) and png_complete(path) else None
                                 for path in graded],
                "sheet_size": Image.open(sheet).size if os.path.exists(sheet) else None,
                "partial": [name for path in partial if os.path.isdir(path) for name in partial_files(path)]}
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def large(host):
    if os.environ.get("TINTORA_OPTIMISED_BUILD") == "0":
        pytest.skip("an unoptimised build takes minutes per large picture; the optimised suites run them")
    with concurrent.futures.ThreadPoolExecutor(max_workers=2) as pool:
        return dict(zip((case[0] for case in LARGE), pool.map(run_large, LARGE)))


@pytest.mark.parametrize("case", LARGE, ids=lambda case: case[0])
def test_a_large_picture_is_graded_within_two_gigabytes(large, case):
    name, reference_size, _, _, text = case
    outcome = large[name]
    assert outcome["status"] == 0, outcome["output"]
    assert text in outcome["output"], outcome["output"]
    sizes = reference_size if isinstance(reference_size, list) else [reference_size]
    if isinstance(reference_size, list):
        assert "Done: %d of %d shot(s) graded" % (len(sizes), len(sizes)) in outcome["output"], outcome["output"]
    else:
        assert "LUT stored in" in outcome["output"], outcome["output"]
    assert outcome["graded_sizes"] == [size or (37, 29) for size in sizes], outcome
    assert outcome["sheet_size"] is not None and outcome["sheet_size"][0] < 4000, outcome
    assert outcome["partial"] == [], outcome
