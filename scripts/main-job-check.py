"""Checks the main job's results and prints how close the grade came.

    /usr/bin/python3 scripts/main-job-check.py RESULTS_FOLDER PICTURES_FOLDER [SOURCE_CLIP SECONDS]

Exit status 0 when the graded frame, the .cube (32,772 lines) and the panel
picture are there and the graded frame is closer to the style than the
untouched reference is. With a source clip: the graded clip (graded.mp4)
has the source's frame count, size, rate and streams, compare.png is there,
and the graded frame at SECONDS (0 for the first, the window of the
photograph the clip starts on) is at most a quarter of the source's
distance from the same window of the style, pixel by pixel (the distance
and the share are printed, with the same between the mean colours of
4x4-pixel blocks beside them: the look without the pixel noise of the two
H.264 encodes). Frames are decoded with exact rounding: the ffmpeg
program's default conversion to RGB alone moves every colour by about 2
levels (RMS) and darkens it by about 1, which would count against the grade.
"""
import glob
import json
import os
import subprocess
import sys
import tempfile

import numpy as np
import skimage.io

# The graded first frame's distance to the style, as a share of the source's, at most.
CLIP_DISTANCE_SHARE = 0.25
BLOCK = 4  # side in pixels of the blocks whose mean colours are printed beside the pixel figure
# The conversion from the codec's YUV to RGB: exact rounding, chroma interpolated to every pixel.
EXACT_CONVERSION = "bicubic+accurate_rnd+full_chroma_int"


def rgb(path):
    picture = skimage.io.imread(path)
    scale = 65535.0 if picture.dtype == np.uint16 else (1.0 if picture.dtype.kind == "f" else 255.0)
    return picture[..., :3].astype(np.float64) / scale


def probe(clip):
    """The clip's streams as ffprobe reports them: a list of dicts."""
    text = subprocess.run(["ffprobe", "-v", "error", "-count_frames", "-show_entries",
                           "stream=codec_type,width,height,r_frame_rate,nb_read_frames", "-of", "json", clip],
                          check=True, capture_output=True, text=True).stdout
    return json.loads(text)["streams"]


def frame_of(clip, seconds, folder):
    """One frame of a clip, decoded by the ffmpeg program with exact rounding, as RGB floats."""
    path = os.path.join(folder, os.path.basename(clip) + ".png")
    subprocess.run(["ffmpeg", "-v", "error", "-y", "-ss", str(seconds), "-i", clip, "-vf",
                    "scale=flags=" + EXACT_CONVERSION, "-frames:v", "1", "-pix_fmt", "rgb48be", path], check=True)
    return rgb(path)


def block_means(picture, side=BLOCK):
    height, width = (n - n % side for n in picture.shape[:2])
    return picture[:height, :width].reshape(height // side, side, width // side, side, -1).mean(axis=(1, 3))


def rms_distance(a, b):
    return float(np.sqrt(np.mean((a - b) ** 2)))


def check_clip(results, source, style_path, seconds):
    """A graded clip: the source's frame count, size, rate and audio, and
    the matched frame's look closer to the style than the source's."""
    problems = []
    graded = os.path.join(results, "graded.mp4")
    if not os.path.exists(graded):
        return ["no graded clip"]
    want, got = probe(source), probe(graded)
    kinds = lambda streams: sorted(s["codec_type"] for s in streams)
    if kinds(want) != kinds(got):
        problems.append(f"streams {kinds(got)}, the source has {kinds(want)}")
    video = lambda streams: next(s for s in streams if s["codec_type"] == "video")
    for key in ("width", "height", "r_frame_rate", "nb_read_frames"):
        if video(want)[key] != video(got)[key]:
            problems.append(f"graded clip {key} {video(got)[key]}, source {video(want)[key]}")
    if not os.path.exists(os.path.join(results, "compare.png")):
        problems.append("no compare.png")
    # The clip's first frame is the photograph's top-left window before the
    # light drifts: compared pixel by pixel with the same window of the style.
    with tempfile.TemporaryDirectory() as folder:
        source_frame, graded_frame = frame_of(source, seconds, folder), frame_of(graded, seconds, folder)
    height, width = source_frame.shape[:2]
    style = rgb(style_path)[:height, :width]
    before, after = (rms_distance(frame, style) for frame in (source_frame, graded_frame))
    block_before, block_after = (rms_distance(block_means(frame), block_means(style))
                                 for frame in (source_frame, graded_frame))
    share = after / max(before, 1e-12)
    print(f"RMS distance to the style's same window at {seconds} s, pixel by pixel: source {before:.4f}, "
          f"graded {after:.4f} ({share:.0%} of the source's; at most {CLIP_DISTANCE_SHARE:.0%} passes); "
          f"{BLOCK}x{BLOCK}-pixel block colours: source {block_before:.4f}, graded {block_after:.4f} "
          f"({block_after / max(block_before, 1e-12):.0%})")
    # The frame shows less of the scene than the style (a window of the
    # photograph) and went through H.264: the match must locate it and carry
    # the look over nearly as well as for the photograph itself.
    if not share <= CLIP_DISTANCE_SHARE:
        problems.append(f"the graded frame is {share:.0%} of the source's distance to the style "
                        f"(at most {CLIP_DISTANCE_SHARE:.0%} expected)")
    return problems


def main(results, pictures, clip=None, seconds=None):
    if clip is not None:
        problems = check_clip(results, clip, os.path.join(pictures, "style.png"), float(seconds))
        problems += check_table_and_panel(results)
        for problem in problems:
            print("problem:", problem)
        return 1 if problems else 0
    return check_pictures(results, pictures)


def check_table_and_panel(results):
    problems = []
    cubes = glob.glob(os.path.join(results, "*.cube"))
    panel = os.path.join(results, "panel.png")
    if len(cubes) != 1:
        problems.append(f"expected one .cube, found {len(cubes)}")
    else:
        with open(cubes[0], "rb") as cube:
            lines = cube.read().split(b"\n")
        if len(lines) != 32773 or lines[-1] != b"" or lines[1] != b"LUT_3D_SIZE 32":
            problems.append(f"{cubes[0]}: {len(lines) - 1} lines, expected 32772")
    if not os.path.exists(panel) or rgb(panel).shape[:2] != (130, 300):
        problems.append("no 300x130 panel picture")
    return problems


def check_pictures(results, pictures):
    graded = sorted(glob.glob(os.path.join(results, "graded_*")))
    problems = [] if graded else ["no graded frame"]
    problems += check_table_and_panel(results)
    if graded:
        reference = rgb(os.path.join(pictures, "reference.png"))
        style = rgb(os.path.join(pictures, "style.png"))
        result = rgb(graded[0])
        before = rms_distance(reference, style)
        after = rms_distance(result, style)
        print(f"RMS distance to the style: reference {before:.4f}, graded {after:.4f}")
        if not after < 0.75 * before:
            problems.append("the graded frame is not clearly closer to the style than the reference")
    for problem in problems:
        print("problem:", problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:5]))
