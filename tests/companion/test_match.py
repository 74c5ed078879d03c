"""The match plug-in's algorithm: LUT layout, the three situations (same framing,
another framing, another scene), determinism, and awkward inputs."""
import numpy as np
import pytest

from pictures import identity_lut, scene
from quillon_plugins.match.lut_shaping import LUMA, finish_lut
from quillon_plugins.match.matcher import match_look, resample


def apply_lut(lut, rgb):
    """Trilinear application of a [b][g][r] LUT to (..., 3) colours."""
    n = lut.shape[0]
    x = np.clip(rgb.reshape(-1, 3), 0.0, 1.0) * (n - 1)
    i = np.minimum(x.astype(int), n - 2)
    f = x - i
    out = 0.0
    for db in (0, 1):
        for dg in (0, 1):
            for dr in (0, 1):
                w = ((f[:, 2] if db else 1 - f[:, 2]) * (f[:, 1] if dg else 1 - f[:, 1])
                     * (f[:, 0] if dr else 1 - f[:, 0]))
                out = out + w[:, None] * lut[i[:, 2] + db, i[:, 1] + dg, i[:, 0] + dr]
    return out.reshape(rgb.shape)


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
