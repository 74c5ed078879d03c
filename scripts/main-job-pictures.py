"""Writes the main job's input pictures from Debian's scikit-image samples.

    /usr/bin/python3 scripts/main-job-pictures.py OUT_FOLDER

reference.png  the "coffee" photograph as it was shot
style.png      the same photograph with a known warm, contrasty look
               (gamma, per-channel gains and lift), the look to match
frames/        three frames of a slow pan across the photograph, an image
               sequence the match is applied to
"""
import os
import sys

import numpy as np
import skimage.data
import skimage.io


def known_look(rgb):
    """A warm grade: a little contrast, red up, blue down, a lifted black."""
    x = rgb.astype(np.float64) / 255.0
    x = x ** 1.15
    x = x * np.array([1.12, 1.0, 0.80]) + np.array([0.03, 0.01, 0.0])
    return (np.clip(x, 0.0, 1.0) * 255.0 + 0.5).astype(np.uint8)


def main(out):
    os.makedirs(os.path.join(out, "frames"), exist_ok=True)
    photo = skimage.data.coffee()
    skimage.io.imsave(os.path.join(out, "reference.png"), photo, check_contrast=False)
    skimage.io.imsave(os.path.join(out, "style.png"), known_look(photo), check_contrast=False)
    height, width = photo.shape[:2]
    crop = width - 40
    for i, left in enumerate((0, 20, 40)):
        frame = photo[:, left:left + crop]
        skimage.io.imsave(os.path.join(out, "frames", f"frame_{i:04d}.png"), frame, check_contrast=False)


if __name__ == "__main__":
    main(sys.argv[1])
