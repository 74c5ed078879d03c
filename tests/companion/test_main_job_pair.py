"""The main job's pair over the real protocol: the first frame of its clip (the
photograph's top-left window, H.264 4:2:0) matched to the style (the whole
photograph graded) by the real server over loopback HTTP. The answer must say
the scene was located, and its LUT must bring the frame close to the style's
same window."""
import os
import subprocess
import sys
import time

import numpy as np
from PIL import Image

from conftest import in_process_server
from pictures import apply_lut
from quillon.registry import Registry, load_plugins
from quillon.service import builtin_functions
from quillon_client import Client, lut_from_value, match_args
from quillon_plugins.match.matcher import resample

SCRIPTS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts"))


def read(path):
    return np.asarray(Image.open(path).convert("RGB"), dtype=np.float64) / 255.0


def rms(a, b):
    return float(np.sqrt(np.mean((a - b) ** 2)))


def test_main_jobs_first_frame_is_located_in_the_style_and_graded_close_to_it(tmp_path):
    subprocess.run([sys.executable, os.path.join(SCRIPTS, "main-job-pictures.py"), str(tmp_path)], check=True)
    clip, first = str(tmp_path / "clip.mp4"), str(tmp_path / "first.png")
    subprocess.run([os.path.join(SCRIPTS, "main-job-clip.sh"), str(tmp_path / "reference.png"), clip, "1", "12"],
                   check=True)
    subprocess.run(["ffmpeg", "-v", "error", "-i", clip, "-frames:v", "1", first], check=True)
    frame, style = read(first), read(str(tmp_path / "style.png"))
    registry = Registry()
    builtin_functions(registry, time.monotonic())
    load_plugins(registry)
    with in_process_server(registry, max_body_bytes=4 << 20) as (port, _board):
        client = Client(port)
        try:
            value = client.call_plugin("match", match_args(resample(frame), resample(style)))
        finally:
            client.close()
    assert value["result"]["result"]["mode"] in ("aligned", "framed")
    window = style[:frame.shape[0], :frame.shape[1]]
    graded = apply_lut(lut_from_value(value), frame)
    assert rms(graded, window) <= 0.25 * rms(frame, window)
