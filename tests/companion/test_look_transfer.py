"""Reading a look off a graded frame of another scene: the natural-picture prior,
the shrunk estimate, and what the resulting LUT does."""
import os
import sys

import numpy as np
import pytest

from pictures import identity_lut, scene
from quillon_plugins.match.look_transfer import Look, estimate_look
from quillon_plugins.match.lut_shaping import LUMA
from quillon_plugins.match.matcher import match_look
from quillon_plugins.match.natural_prior import Mixture, look_shift, natural_prior

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "bench", "companion"))
from fit_natural_prior import two_part_mixture  # noqa: E402

TINTED_BLACK = np.array([0.10, 0.12, 0.16])


def photo(seed):
    """A synthetic picture with real blacks, as nearly every photograph has."""
    return scene(256, seed).astype(np.float64) ** 2


def faded(rgb):
    """Raised, bluish blacks and a little less colour: a look natural pictures rarely show."""
    y = (rgb @ LUMA)[..., None]
    return TINTED_BLACK + (1.0 - TINTED_BLACK) * (y + 0.8 * (rgb - y))


def apply_lut(lut, rgb):
    n = lut.shape[0]
    i = np.rint(np.clip(rgb.reshape(-1, 3), 0, 1) * (n - 1)).astype(int)  # nearest node is enough here
    return lut[i[:, 2], i[:, 1], i[:, 0]].reshape(rgb.shape)


def test_committed_prior_is_a_proper_mixture_with_most_photographs_near_black():
    prior = natural_prior()
    dark = prior.dark_level
    assert abs(sum(dark.weights) - 1.0) < 1e-4 and min(dark.spreads) > 0.0
    assert dark.means[int(np.argmax(dark.weights))] < 0.03
    assert prior.colourfulness_pair_spread > 0.0


@pytest.mark.parametrize("observed, low, high", [
    (0.005, -0.02, 0.005),  # what nearly every photograph shows: nothing put down to the look
    (0.12, 0.03, 0.12),  # well above black: mostly the look, shrunk
    (0.4, 0.0, 0.15),  # so high that hazy content explains a good part of it
])
def test_look_shift_attributes_only_what_natural_pictures_rarely_show(observed, low, high):
    shift = look_shift(observed, natural_prior().dark_level, 0.1)
    assert low <= shift <= high


def test_look_shift_of_a_single_narrow_part_is_the_gaussian_shrinkage():
    narrow = Mixture((1.0,), (0.2,), (0.1,))
    assert look_shift(0.5, narrow, 0.1) == pytest.approx(0.5 * 0.3)


def test_mixture_fit_recovers_a_known_mixture():
    rng = np.random.default_rng(3)
    values = np.concatenate([rng.normal(0.01, 0.01, 600), rng.normal(0.3, 0.1, 400)])
    w, m, s = two_part_mixture(values)
    order = np.argsort(m)
    np.testing.assert_allclose(w[order], [0.6, 0.4], atol=0.05)
    np.testing.assert_allclose(m[order], [0.01, 0.3], atol=0.03)
    np.testing.assert_allclose(s[order], [0.01, 0.1], atol=0.02)


def test_raised_tinted_blacks_of_another_scene_carry_over():
    ref, other = photo(20), np.roll(photo(21)[::-1], 97, axis=1)
    outcome = match_look(ref, faded(other))
    assert outcome.mode == "look"
    black = outcome.lut[0, 0, 0]
    assert (black > 0.04).all() and black[2] > black[0], "lifted, and as blue as the style's blacks"
    before = np.abs(ref - faded(ref)).mean()
    after = np.abs(apply_lut(outcome.lut, ref) - faded(ref)).mean()
    assert after < 0.7 * before


def test_natural_style_of_another_scene_leaves_the_reference_nearly_alone():
    ref, other = photo(22), np.roll(photo(23)[::-1], 61, axis=0)
    outcome = match_look(ref, other)
    assert outcome.mode == "look"
    assert np.abs(outcome.lut - identity_lut()).max() < 0.05


@pytest.mark.parametrize("black, saturation", [
    (np.array([0.3, 0.0, 0.5]), 1.5), (np.zeros(3), 0.5), (np.full(3, 0.2), 1.0)])
def test_look_keeps_the_grey_axis_grey_and_in_order(black, saturation):
    greys = np.repeat(np.linspace(0.0, 1.0, 32)[:, None], 3, axis=1)
    out = Look(black=black, saturation=saturation).apply(greys)
    assert (np.diff(out, axis=0) >= 0.0).all()
    np.testing.assert_allclose(out[-1], 1.0)


def test_estimate_is_deterministic_and_bounded():
    ref, style = photo(24), faded(photo(25)) * 0.5 + 0.5
    first, second = estimate_look(ref, style), estimate_look(ref, style)
    np.testing.assert_array_equal(first.black, second.black)
    assert first.saturation == second.saturation
    assert (first.black >= 0.0).all() and (first.black <= 0.5).all()
