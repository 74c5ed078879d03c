"""The match plug-in's algorithm: LUT layout, the three situations (same framing,
another framing, another scene), determinism, and awkward inputs."""
import io

import numpy as np
import pytest
from PIL import Image

from pictures import apply_lut, identity_lut, scene
from quillon_plugins.match.lut_shaping import LUMA, finish_lut
from quillon_plugins.match.matcher import match_look, resample


def look(rgb):
    """A look with distinct per-channel behaviour: warm lift, green cut, blue curve."""
    return np.clip(np.stack([0.05 + 0.9 * rgb[..., 0], 0.8 * rgb[..., 1], rgb[..., 2] ** 1.4], -1), 0, 1)


def assert_valid(lut):
    assert lut.shape == (32, 32, 32, 3)
    assert np.isfinite(lut).all() and lut.min() >= 0.0 and lut.max() <= 1.0
    y = lut @ LUMA
    assert (y[1:, 1:, 1:] >= y[:-1, :-1, :-1] - 1e-9).all(), "darkens along the grey direction"


def test_reference_equal_to_style_gives_the_identity():
    pic = scene(256, 1)
    outcome = match_look(pic, pic)
    assert outcome.mode == "aligned" and outcome.confidence == 1.0
    assert np.abs(outcome.lut - identity_lut()).max() < 0.01


def test_lut_is_indexed_blue_green_red_with_rgb_entries():
    pic = scene(256, 2)
    lut = match_look(pic, look(pic)).lut
    # grid point red=1, green=0, blue=0 is lut[0, 0, 31]; red=0, green=0, blue=1 is lut[31, 0, 0]
    np.testing.assert_allclose(lut[0, 0, 31], look(np.array([1.0, 0.0, 0.0])), atol=0.06)
    np.testing.assert_allclose(lut[31, 0, 0], look(np.array([0.0, 0.0, 1.0])), atol=0.06)
    np.testing.assert_allclose(lut[0, 31, 0], look(np.array([0.0, 1.0, 0.0])), atol=0.06)


def test_same_framing_recovers_the_look_on_the_picture():
    pic = scene(256, 3)
    outcome = match_look(pic, look(pic))
    error = np.abs(apply_lut(outcome.lut, pic) - look(pic))
    assert np.percentile(error, 99) < 0.01
    assert_valid(outcome.lut)


def test_another_framing_is_located_and_its_look_recovered():
    wide = scene(512, 4)
    ref = resample(wide)
    crop = wide[60:60 + 300, 150:150 + 270]  # 59 % by 53 %, off centre
    style = resample(look(crop))
    outcome = match_look(ref, style)
    assert outcome.mode == "framed" and outcome.confidence > 0.9
    error = np.abs(apply_lut(outcome.lut, ref) - look(ref))
    assert np.percentile(error, 95) < 0.03


def test_reference_framed_inside_the_style_is_found_too():
    wide = scene(512, 5)
    ref = resample(wide[100:400, 80:420])
    outcome = match_look(ref, resample(look(wide)))
    assert outcome.mode == "framed" and outcome.confidence > 0.9


def compressed(rgb, quality=50):
    """rgb after an 8-bit 4:2:0 JPEG round trip, as a frame of a compressed clip."""
    buffer = io.BytesIO()
    Image.fromarray(np.round(np.clip(rgb, 0, 1) * 255).astype(np.uint8)).save(buffer, "JPEG", quality=quality,
                                                                               subsampling=2)
    return np.asarray(Image.open(buffer), dtype=np.float64) / 255.0


WIDE = scene(512, 21)[:, :480]  # not square: the two frames are squeezed differently


@pytest.mark.parametrize("ref_part, style_part, is_compressed", [
    ((slice(30, 420), slice(40, 460)), (slice(None), slice(None)), False),  # reference inside the style
    ((slice(None), slice(None)), (slice(60, 360), slice(150, 420)), False),  # style inside the reference
    ((slice(0, 360), slice(0, 330)), (slice(130, 490), slice(140, 470)), False),  # a pan: each shows part of the other
    ((slice(50, 500), slice(20, 430)), (slice(None), slice(None)), True),  # a compressed frame inside the style
], ids=["reference inside style", "style inside reference", "pan", "compressed frame"])
def test_frames_of_one_scene_are_located_whichever_shows_more(ref_part, style_part, is_compressed):
    frame = WIDE[ref_part]
    ref = resample(compressed(frame) if is_compressed else frame)
    outcome = match_look(ref, resample(look(WIDE[style_part])))
    assert outcome.mode == "framed" and outcome.confidence > 0.9
    shared = WIDE[tuple(slice(max(r.indices(n)[0], s.indices(n)[0]), min(r.indices(n)[1], s.indices(n)[1]))
                        for r, s, n in zip(ref_part, style_part, WIDE.shape))]
    error = np.abs(apply_lut(outcome.lut, shared) - look(shared))
    assert np.percentile(error, 95) < 0.03


def test_a_noisy_frames_noise_does_not_flatten_the_look():
    # Noise on the reference's side of the pairs (a codec's, here plain Gaussian noise) pulls
    # a fitted map towards flat wherever the colours are dense; scored on the clean picture.
    wide = scene(512, 4)
    part = wide[40:440, 70:450]
    noisy = np.clip(part + np.random.default_rng(1).normal(0.0, 0.02, part.shape), 0.0, 1.0)
    outcome = match_look(resample(noisy), resample(look(wide)))
    assert outcome.mode == "framed" and outcome.confidence > 0.9
    clean = resample(part)
    assert np.percentile(np.abs(apply_lut(outcome.lut, clean) - look(clean)), 95) < 0.004


def test_another_scene_transfers_the_look_gently():
    ref, other = scene(256, 6), np.roll(scene(256, 7)[::-1], 97, axis=1)
    outcome = match_look(ref, look(other))
    assert outcome.mode == "look" and outcome.confidence == 0.0
    assert np.abs(outcome.lut - identity_lut()).max() < 0.2
    assert_valid(outcome.lut)


def test_match_is_deterministic():
    ref, style = scene(256, 8), look(scene(256, 9))
    first, second = match_look(ref, style).lut, match_look(ref, style).lut
    assert first.tobytes() == second.tobytes()


RNG = np.random.default_rng(5)


@pytest.mark.parametrize("ref, style", [
    (np.full((256, 256, 3), 0.4), np.full((256, 256, 3), 0.6)),  # flat pictures
    (np.zeros((256, 256, 3)), np.zeros((256, 256, 3))),  # black frames
    (np.where(RNG.random((256, 256, 1)) < 0.1, np.nan, scene(256, 10)), scene(256, 11)),  # NaN samples
    (scene(256, 12) * 3.0 - 1.0, scene(256, 12)),  # values outside 0..1
    (scene(16, 13), scene(256, 13)),  # different sizes
    (RNG.random((256, 256, 3)), RNG.random((256, 256, 3))),  # noise
    (np.concatenate([scene(256, 14), np.ones((256, 256, 1))], -1), scene(256, 14)),  # alpha channel
])
def test_awkward_pictures_still_give_a_valid_lut(ref, style):
    assert_valid(match_look(ref, style).lut)


def test_finish_removes_darkening_along_grey_and_leaves_good_luts_alone():
    inverted = 1.0 - identity_lut()
    assert_valid(finish_lut(inverted))
    good = np.clip(identity_lut() * 1.1 - 0.02, 0.0, 1.0)
    np.testing.assert_array_equal(finish_lut(good), good)


def sky(seed, size=256):
    """A smooth, nearly featureless gradient, like a clear or overcast sky."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size] / (size - 1.0)
    a, b, c = rng.uniform(0.1, 0.3, 3)
    tone = a + b * y + 0.1 * c * np.sin(2.0 * x + 3.0 * c) + rng.normal(0.0, 0.004, (size, size))
    return np.clip(tone[..., None] * np.array([0.8, 0.9, 1.2]), 0.0, 1.0)


def test_two_smooth_pictures_of_different_scenes_are_not_taken_for_one():
    outcome = match_look(sky(1), look(sky(2)))
    assert outcome.mode == "look" and outcome.confidence == 0.0
