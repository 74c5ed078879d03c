"""Pictures and clips a user may hand tintora-host match, damaged, huge or odd,
through the real tool, the real effect library and the fake companion.

Every input is made here at test time (numpy and PIL, oiiotool, ffmpeg),
small: the huge ones only declare their size. Each case states the exit
status and a text the output must hold; the memory cases run under an
address-space limit, the tool's own libraries (about 0.6 GB of address
space) included, so that a header that claims a huge picture must be refused
before anything is allocated for it. The cases run side by side.

    TINTORA_HOST=<tintora-host> /usr/bin/python3 -m pytest test_hostile_inputs.py
"""
import concurrent.futures
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

import numpy as np
import pytest
from PIL import Image

HOST = os.environ.get("TINTORA_HOST", "")
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from host_runs import make_installation, png_chunk, run_against_fake, write_png  # noqa: E402

GB = 1000 ** 3
LUT_STORED = "LUT stored in"


# --- inputs ---------------------------------------------------------------------------------
def rgb(width, height, seed=1):
    """An asymmetric picture with real content (the effect refuses black ones)."""
    y, x = np.mgrid[0:height, 0:width]
    noise = np.random.RandomState(seed).randint(0, 40, (height, width, 3))
    picture = np.stack([(7 * x) % 256, (11 * y) % 256, (x * y) % 256], axis=-1) + noise
    return np.clip(picture, 0, 255).astype(np.uint8)


def cut(path, fraction):
    """The file's first `fraction` of bytes, as a copy cut short."""
    data = open(path, "rb").read()
    name = path.replace(".", "_cut.", 1)
    open(name, "wb").write(data[:int(len(data) * fraction)])
    return name


def overwritten_in_the_middle(path, count=2000):
    """A Matroska file with `count` bytes overwritten from the first cluster past its middle, as a failing disk
    or a broken copy leaves it: every frame before holds whole, the container breaks off there."""
    data = open(path, "rb").read()
    cluster = data.find(b"\x1f\x43\xb6\x75", len(data) // 2)
    assert cluster > 0, path
    with open(path, "r+b") as f:
        f.seek(cluster)
        f.write(b"\xff" * count)
    return path


def png_declaring(path, width, height):
    """A PNG of a few dozen bytes whose header declares width x height."""
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + png_chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
                + png_chunk(b"IDAT", zlib.compress(b"\0" * 64)) + png_chunk(b"IEND", b""))
    return path


def jpeg_declaring(path, width, height):
    """A small JPEG whose frame header (SOF0) is patched to declare width x height."""
    Image.fromarray(rgb(16, 16)).save(path, quality=90)
    data = bytearray(open(path, "rb").read())
    sof = data.index(b"\xff\xc0")
    data[sof + 5:sof + 9] = struct.pack(">HH", height, width)
    open(path, "wb").write(data)
    return path


def exr_attribute(name, kind, data):
    return name.encode() + b"\0" + kind.encode() + b"\0" + struct.pack("<i", len(data)) + data


def exr_declaring(path, width, height):
    """An uncompressed scan-line EXR whose header and offset table declare width x height (half RGB), holding
    its first line only: a few hundred kilobytes."""
    channels = b"".join(c + b"\0" + struct.pack("<iBBBBii", 1, 0, 0, 0, 0, 1, 1) for c in (b"B", b"G", b"R")) + b"\0"
    window = struct.pack("<iiii", 0, 0, width - 1, height - 1)
    header = (b"\x76\x2f\x31\x01" + struct.pack("<I", 2) + exr_attribute("channels", "chlist", channels)
              + exr_attribute("compression", "compression", b"\0") + exr_attribute("dataWindow", "box2i", window)
              + exr_attribute("displayWindow", "box2i", window) + exr_attribute("lineOrder", "lineOrder", b"\0")
              + exr_attribute("pixelAspectRatio", "float", struct.pack("<f", 1))
              + exr_attribute("screenWindowCenter", "v2f", struct.pack("<ff", 0, 0))
              + exr_attribute("screenWindowWidth", "float", struct.pack("<f", 1)) + b"\0")
    line = width * 3 * 2
    first = len(header) + 8 * height
    offsets = b"".join(struct.pack("<Q", first + y * (8 + line)) for y in range(height))
    with open(path, "wb") as f:
        f.write(header + offsets + struct.pack("<ii", 0, line) + b"\x3c" * line)
    return path


def dpx_with_descriptor(folder, descriptor):
    """An RGB DPX whose first image element claims another descriptor."""
    png = os.path.join(folder, "for_dpx.png")
    Image.fromarray(rgb(30, 20)).save(png)
    path = os.path.join(folder, "descriptor_%d.dpx" % descriptor)
    subprocess.run(["oiiotool", png, "-o", path], check=True)
    data = bytearray(open(path, "rb").read())
    data[800] = descriptor  # the image element's descriptor byte
    open(path, "wb").write(data)
    return path


def exr_with_channels(folder, name, channels, tiled):
    """A 37x23 EXR of `channels` channels (R, G, B, A first), with a data window off the origin."""
    tif = os.path.join(folder, name + ".tif")
    Image.fromarray(np.dstack([rgb(37, 23), np.full((23, 37), 200, np.uint8)]), "RGBA").save(tif)
    path = os.path.join(folder, name + ".exr")
    command = ["oiiotool", tif]
    if channels > 4:
        command += ["--ch", ",".join(["R", "G", "B", "A"] + ["=0.5"] * (channels - 4))]
    command += ["--origin", "+5+3"] + (["--tile", "16", "16"] if tiled else []) + ["-o", path]
    subprocess.run(command, check=True)
    return path


def y4m_declaring(path, width, height):
    """A raw clip of a few bytes whose stream header declares width x height."""
    with open(path, "wb") as f:
        f.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\nFRAME\n" % (width, height) + b"\x80" * 4096)
    return path


def ffmpeg(*arguments):
    subprocess.run(["ffmpeg", "-hide_banner", "-loglevel", "error", "-y", *arguments], check=True)


def clip(path, size="96x54", rate=24, seconds=2, extra=()):
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=%s:rate=%d" % (size, rate), "-t", str(seconds),
           "-pix_fmt", "yuv420p", *extra, path)
    return path


def odd_size_clip(folder):
    """63x35 frames, lossless 4:4:4 (the test pattern itself only comes in even sizes)."""
    path = os.path.join(folder, "odd.mkv")
    ffmpeg("-f", "lavfi", "-i", "testsrc2=size=64x36:rate=24,scale=63:35", "-t", "2", "-c:v", "ffv1",
           "-pix_fmt", "yuv444p", path)
    return path


def variable_rate_clip(folder):
    """One second at 10 frames per second, then one at 30, with a tone alongside: the frames keep their own times."""
    parts = []
    for rate, start in ((10, 0), (30, 1)):
        part = os.path.join(folder, "part%d.mkv" % rate)
        ffmpeg("-f", "lavfi", "-i", "testsrc2=size=96x54:rate=%d" % rate, "-t", "1", "-pix_fmt", "yuv420p",
               "-output_ts_offset", str(start), part)
        parts.append(part)
    listing = os.path.join(folder, "parts.txt")
    with open(listing, "w") as f:
        f.writelines("file '%s'\n" % part for part in parts)
    video = os.path.join(folder, "video.mkv")
    ffmpeg("-f", "concat", "-safe", "0", "-i", listing, "-c", "copy", video)
    path = os.path.join(folder, "variable.mkv")
    ffmpeg("-i", video, "-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:v", "copy", "-c:a", "aac",
           "-fps_mode", "passthrough", path)
    return path


def clip_cut_between_key_frames(folder):
    """A stream copy from inside a group of pictures: its first frames refer to frames before the cut."""
    whole = clip(os.path.join(folder, "whole.mp4"), extra=("-g", "12", "-sc_threshold", "0"))
    path = os.path.join(folder, "cut.mkv")
    ffmpeg("-i", whole, "-ss", "0.3", "-c", "copy", "-copyinkf", path)
    return path


def frame_times(path):
    probe = subprocess.run(["ffprobe", "-v", "fatal", "-select_streams", "v:0", "-show_entries", "frame=pts_time",
                            "-of", "json", path], stdout=subprocess.PIPE, check=True, text=True)
    return [round(float(frame["pts_time"]), 3) for frame in json.loads(probe.stdout)["frames"]]


def picture(folder, name, width, height):
    path = os.path.join(folder, name)
    Image.fromarray(rgb(width, height)).save(path)
    return path


# Each input: (name, function of the case's folder -> reference, style or None for the usual one).
def truncated_jpeg(d):
    return cut(picture(d, "shot.jpg", 130, 96), 0.6)


def truncated_tiff(d):
    return cut(picture(d, "shot.tif", 130, 96), 0.6)


def truncated_png(d):
    return cut(picture(d, "shot.png", 130, 96), 0.6)


def not_a_picture(name, content):
    def make(d):
        path = os.path.join(d, name)
        open(path, "wb").write(content)
        return path
    return make


def three_pictures(d):
    folder = os.path.join(d, "frames")
    os.makedirs(folder)
    for i in range(3):
        picture(folder, "frame_%d.png" % i, 41, 29)
    return folder


def side_32768(d):
    path = os.path.join(d, "wide.png")
    write_png(path, 32768, 2, lambda x, y: ((x * 7) % 256, (x // 128) % 256, 90 + 50 * y))
    return path


# id, reference, style (None: a small good picture), extra arguments (NAME=value: an environment variable),
# exit status, text, memory limit
CASES = [
    # Damage the image library notices (its error state after a read that
    # "succeeded" included) is refused with its reason.
    ("truncated-jpeg", truncated_jpeg, None, [], 2, "damaged JPEG picture: JPEG error: Premature end of JPEG file", None),
    ("truncated-tiff", truncated_tiff, None, [], 2, "damaged TIFF picture: ", None),
    ("truncated-png", truncated_png, None, [], 2, "damaged PNG picture: ", None),
    ("truncated-jpeg-style", lambda d: picture(d, "shot.png", 40, 30), truncated_jpeg, [], 2,
     "cannot read the style picture: ", None),
    ("dpx-undefined-descriptor", lambda d: dpx_with_descriptor(d, 200), None, [], 2,
     "damaged DPX picture: its image element descriptor is undefined", None),
    ("dpx-rgb", lambda d: dpx_with_descriptor(d, 50), None, [], 0, LUT_STORED, None),
    # A file that is no picture at all is said to be unreadable, with advice on the picture, not on memory.
    ("empty-reference", not_a_picture("empty.png", b""), None, [], 2,
     "/empty.png: cannot read the picture (Not a PNG file)\n"
     "  what to do: give --reference a picture", None),
    ("text-as-style", lambda d: picture(d, "shot.png", 40, 30), not_a_picture("notes.png", b"not a picture\n"), [],
     2, "/notes.png: cannot read the picture (Not a PNG file)\n"
     "  what to do: give --style a picture", None),
    # Tiled, many-channel and offset pictures are read (their RGBA only).
    ("exr-tiled", lambda d: exr_with_channels(d, "tiled", 4, True), None, [], 0, LUT_STORED, None),
    ("exr-64-channels", lambda d: exr_with_channels(d, "deep", 64, False), None, [], 0, LUT_STORED, None),
    # A side of 32768 works, compare.png included.
    ("side-32768", side_32768, None, [], 0, "compare.png", None),
    # Headers that claim huge pictures within the documented limits: read in
    # strips (shrunk for Match Here, graded in bands), so that the claim
    # costs one strip before the missing data is found, within the limit.
    ("png-declaring-16384", lambda d: png_declaring(os.path.join(d, "bomb.png"), 16384, 16384), None, [], 2,
     "bomb.png: damaged PNG picture: PNG read error: Not enough image data", GB),
    ("jpeg-declaring-16000", lambda d: jpeg_declaring(os.path.join(d, "bomb.jpg"), 16000, 16000), None, [], 2,
     "bomb.jpg: damaged JPEG picture", GB),
    ("exr-declaring-16384", lambda d: exr_declaring(os.path.join(d, "bomb.exr"), 16384, 16384), None, [], 2,
     "bomb.exr: damaged ", GB),
    ("style-declaring-16384", lambda d: picture(d, "shot.png", 40, 30),
     lambda d: png_declaring(os.path.join(d, "bomb.png"), 16384, 16384), [], 2,
     "cannot read the style picture: ", GB),
    # Past a budget even the shrunk and banded route cannot keep to: refused
    # with what it needs, before anything is read.
    ("png-declaring-16384-low-budget", lambda d: png_declaring(os.path.join(d, "bomb.png"), 16384, 16384), None,
     ["--bits", "32", "TINTORA_HOST_MEMORY_GB=0.05"], 2,
     "matching a 16384x16384 reference with a 29x31 style at 32 bits needs 0.2 GB of memory, more than the", GB),
    # Within the budget, but with no data: the picture is never allocated.
    ("png-declaring-6000-empty", lambda d: png_declaring(os.path.join(d, "empty.png"), 6000, 6000), None, [], 2,
     "damaged PNG picture: ", GB),
    ("exr-declaring-6000-empty", lambda d: exr_declaring(os.path.join(d, "empty.exr"), 6000, 6000), None, [], 2,
     "damaged OPENEXR picture: ", GB),
    ("clip-declaring-16000", lambda d: y4m_declaring(os.path.join(d, "bomb.y4m"), 16000, 16000), None, [], 2,
     "needs 4.1 GB of memory", GB),
    # A frame past the last picture is refused from the folder, before the effect loads.
    ("match-frame-past-the-pictures", three_pictures, None, ["--match-frame", "3"], 2,
     "the reference folder holds 3 pictures; there is no frame 3 to match on", None),
    ("match-time-past-a-picture", lambda d: picture(d, "shot.png", 40, 30), None, ["--match-frame", "1s"], 2,
     "the reference is one picture; there is no frame 24 to match on", None),
    # Clips.
    ("match-frame-past-the-end", lambda d: clip(os.path.join(d, "shot.mp4")), None, ["--match-frame", "500"], 2,
     "the reference clip has 48 frame(s) (0:02.0 long); there is no frame 500 to match on", None),
    ("truncated-clip", lambda d: cut(clip(os.path.join(d, "shot.mp4"), size="320x240",
                                          extra=("-crf", "10", "-movflags", "+faststart")), 0.6),
     None, [], 2, "damaged video at frame", None),
    # The container's data breaks off in the middle: refused, not graded to half its length.
    ("clip-overwritten-in-the-middle",
     lambda d: overwritten_in_the_middle(clip(os.path.join(d, "shot.mkv"), size="320x240", extra=("-g", "12"))),
     None,
     ["--out-clip", "graded.mkv"], 2, "(its data breaks off before the end)", None),
    # A source of odd size (lossless, 4:4:4) into H.264 4:2:0, which takes even sizes only.
    ("odd-size-clip", odd_size_clip, None, ["--out-clip", "graded.mp4"], 0,
     "note: the 63x35 frames were written as 64x36 (the last column or row repeated): the libx264 encoder takes only "
     "even sizes in yuv420p", None),
    ("variable-rate-clip", variable_rate_clip, None, ["--out-clip", "graded.mkv"], 0, LUT_STORED, None),
    # A clip cut between key frames: the frames that cannot be decoded are left out, and said so.
    ("clip-cut-between-key-frames", clip_cut_between_key_frames, None, ["--out-clip", "graded.mkv"], 0,
     "refer to frames before its start (a clip cut between key frames) and cannot be decoded; they were left out",
     None),
]


def case_id(case):
    return case[0]


def empty_folder_left(folder):
    """True when `folder` is there with no file anywhere under it."""
    return os.path.isdir(folder) and not any(files for _, _, files in os.walk(folder))


def run_case(case):
    name, make_reference, make_style, extra, _, _, memory = case
    folder = tempfile.mkdtemp(prefix="tintora-input-")
    try:
        env = make_installation(folder)
        inputs = os.path.join(folder, "inputs")
        os.makedirs(inputs)
        reference = make_reference(inputs)
        style = make_style(inputs) if make_style else picture(inputs, "style.png", 29, 31)
        out = os.path.join(folder, "out")
        arguments = [argument for argument in extra if not argument.startswith("TINTORA_")]
        env.update(argument.split("=", 1) for argument in extra if argument.startswith("TINTORA_"))
        if "--out-clip" in arguments:
            out = os.path.join(out, arguments.pop(arguments.index("--out-clip") + 1))
            arguments.remove("--out-clip")
        argv = [HOST, "match", "--reference", reference, "--style", style, "--out", out, "--quiet"] + arguments
        run, seconds = run_against_fake(argv, env, folder, "lut", memory, timeout=240)
        result = {"status": run.returncode, "output": run.stdout, "seconds": seconds,
                  "empty_out_left": empty_folder_left(os.path.join(folder, "out"))}
        compare = os.path.join(os.path.dirname(out) if out.endswith(("mp4", "mkv")) else out, "compare.png")
        if os.path.exists(compare):
            result["compare_size"] = Image.open(compare).size
        if out.endswith("mkv") and os.path.exists(out):
            result["times"] = (frame_times(reference), frame_times(out))
        return result
    finally:
        shutil.rmtree(folder, ignore_errors=True)


@pytest.fixture(scope="module")
def outcomes():
    if not HOST or not os.path.exists(HOST):
        pytest.skip("TINTORA_HOST names no tintora-host")
    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        futures = {case_id(case): pool.submit(run_case, case) for case in CASES}
        return {name: future.result() for name, future in futures.items()}


@pytest.mark.parametrize("case", CASES, ids=case_id)
def test_the_tool_takes_or_refuses_the_input(outcomes, case):
    name, _, _, _, status, text, _ = case
    outcome = outcomes[name]
    assert outcome["status"] == status, outcome["output"]
    assert text in outcome["output"], outcome["output"]
    assert "bad_alloc" not in outcome["output"] and "Generic error" not in outcome["output"], outcome["output"]
    if status == 2 and LUT_STORED not in outcome["output"]:
        # Refused from what the file declares or holds, without decoding a clip to its end.
        assert outcome["seconds"] < 60, outcome["seconds"]
    if status != 0:
        # The output folder this run made goes again when nothing was written into it.
        assert not outcome["empty_out_left"], outcome["output"]


@pytest.mark.parametrize("name", ["match-frame-past-the-pictures", "match-time-past-a-picture",
                                  "match-frame-past-the-end"])
def test_a_frame_past_the_end_is_refused_before_the_effect_loads(outcomes, name):
    assert "Loading the effect" not in outcomes[name]["output"], outcomes[name]["output"]


def test_a_side_of_32768_is_drawn_on_a_sheet_cairo_can_hold(outcomes):
    width, height = outcomes["side-32768"]["compare_size"]
    assert width < 4000 and height < 1000


def test_a_clip_cut_between_key_frames_keeps_the_times_of_the_frames_that_decode(outcomes):
    source, graded = outcomes["clip-cut-between-key-frames"]["times"]
    assert len(graded) == len(source) > 30, (source, graded)  # what FFmpeg's own tools decode of it
    assert [round(t - graded[0], 3) for t in graded] == [round(t - source[0], 3) for t in source]


def test_a_variable_rate_clip_keeps_its_frame_times(outcomes):
    source, graded = outcomes["variable-rate-clip"]["times"]
    assert len(source) == 40, source  # 10 frames in the first second, 30 in the next
    # Counted from the first frame (the graded clip starts its video at 0).
    assert [round(t - graded[0], 3) for t in graded] == [round(t - source[0], 3) for t in source]
