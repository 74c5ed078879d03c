"""Where the style frame lies inside the reference frame, if it shows the same scene.

The style is often the reference itself with the look applied (a before/after pair)
or another framing of the same shot. Both frames are squeezed into squares by the
capture, so a framing is an axis-aligned scale and shift: style pixel (x, y) shows
the reference at (tx + fx * x, ty + fy * y), in reference pixels. The search
compares the luma of the style, averaged over a k x k grid of cells, with the
luma of the reference averaged over the matching cells of each candidate window,
by zero-mean normalised cross-correlation, which does not care about a change of
brightness or contrast. All windows of one scale and shift along an axis share
their cell weights, so the cell averages of every candidate at once are one
matrix product (rows) x picture x (columns).

The search runs coarse to fine: a full scan on a 64-pixel picture with 8 x 8
cells, then local refinement on finer pictures with more, smaller cells.
"""
import dataclasses

import numpy as np

LUMA = np.array([0.2126, 0.7152, 0.0722])
MIN_SCALE = 0.4  # the style shows at least 40 % of the reference along each side


@dataclasses.dataclass(frozen=True)
class Placement:
    """Style pixel (x, y) shows reference position (tx + fx * x, ty + fy * y)."""
    fx: float
    tx: float
    fy: float
    ty: float
    score: float = 0.0  # correlation of the luma cells, -1..1

    def ref_coordinates(self, width, height):
        x = self.tx + self.fx * np.arange(width)
        y = self.ty + self.fy * np.arange(height)
        return x, y


def luma(image):
    return image @ LUMA


def downsample(picture, factor):
    """Box average over factor x factor blocks (sides must divide)."""
    if factor == 1:
        return picture
    h, w = picture.shape
    return picture.reshape(h // factor, factor, w // factor, factor).mean(axis=(1, 3))


class BoxSums:
    """Averages of a picture over arbitrary intervals along one axis, from running sums.

    Positions are in reference pixels; picture pixel j covers [factor * j - 0.5,
    factor * (j + 1) - 0.5), and a fractional overlap counts in proportion.
    """

    def __init__(self, picture, factor, axis):
        picture = np.moveaxis(picture, axis, 0)
        self.side = picture.shape[0]
        self.factor = factor
        self.axis = axis
        self.cum = np.concatenate([np.zeros((1,) + picture.shape[1:]), np.cumsum(picture, axis=0)])

    def _at(self, edge):
        i = np.minimum(edge.astype(np.int64), self.side - 1)
        f = (edge - i).reshape((-1,) + (1,) * (self.cum.ndim - 1))
        return self.cum[i] * (1.0 - f) + self.cum[i + 1] * f

    def means(self, lo, hi):
        """Interval averages; the intervals become the picture's `axis`."""
        e_lo = np.clip((np.ravel(lo) + 0.5) / self.factor, 0.0, self.side)
        e_hi = np.clip((np.ravel(hi) + 0.5) / self.factor, 0.0, self.side)
        width = np.maximum(e_hi - e_lo, 1e-9).reshape((-1,) + (1,) * (self.cum.ndim - 1))
        return np.moveaxis((self._at(e_hi) - self._at(e_lo)) / width, 0, self.axis)


def cell_edges(windows, cells, span):
    """(lo, hi) of the k cells of each window (start, width) in reference pixels.

    A window maps the span style samples onto the reference: sample s lies at
    start + s * width / span; style cell i holds the samples of
    [span * i / k - 0.5, span * (i + 1) / k - 0.5).
    """
    starts, widths = windows[:, :1], windows[:, 1:2]
    k = np.arange(cells)[None, :]
    half = 0.5 * widths / span
    return starts + widths * k / cells - half, starts + widths * (k + 1) / cells - half


def window_cells(picture, factor, x_windows, y_windows, cells, span):
    """(len(y_windows) * k, len(x_windows) * k) cell averages of every window pair."""
    x_lo, x_hi = cell_edges(x_windows, cells, span[1])
    y_lo, y_hi = cell_edges(y_windows, cells, span[0])
    along_x = BoxSums(picture, factor, axis=1).means(x_lo, x_hi)
    return BoxSums(along_x, factor, axis=0).means(y_lo, y_hi)


def style_cells(style_luma, cells):
    h, w = style_luma.shape
    whole = np.array([[0.0, float(w)]]), np.array([[0.0, float(h)]])
    return window_cells(style_luma, 1, whole[0], whole[1], cells, (h, w))


def correlations(picture, factor, x_windows, y_windows, target, span):
    """Correlation of target (k x k cell averages of the style) with every (y window, x window) pair."""
    k = target.shape[0]
    cells = window_cells(picture, factor, x_windows, y_windows, k, span).astype(np.float32)
    cells = cells.reshape(len(y_windows), k, len(x_windows), k)
    t = (target - target.mean()).astype(np.float32)
    t /= max(float(np.sqrt((t * t).sum())), 1e-12)
    n = k * k
    total = cells.sum(axis=(1, 3))
    square = np.einsum("aibj,aibj->ab", cells, cells)
    cross = np.einsum("aibj,ij->ab", cells, t)
    spread = np.sqrt(np.maximum(square - total * total / n, 0.0))
    return np.where(spread > 1e-5, cross / np.maximum(spread, 1e-12), -1.0)


def windows_along(side, scales, step):
    """(start, width) windows of every scale, starts about `step` apart, inside 0..side."""
    out = []
    for f in scales:
        width = f * side
        room = side - width
        count = int(np.floor(room / step + 1e-9)) + 1
        for s in np.linspace(0.0, room, count) if count > 1 else [room / 2.0]:
            out.append((s, width))
    return np.array(out)


def _local_windows(start, width, side, step):
    out = []
    for dw in (-step, 0.0, step):
        w = min(max(width + dw, MIN_SCALE * side), side)
        for ds in (-step, 0.0, step):
            out.append((min(max(start + ds, 0.0), side - w), w))
    return np.array(sorted(set(out)))


def refine(ref_luma, style_l, window, cells, factor, step, rounds):
    """Local search around window = ((x start, x width), (y start, y width)), halving the step."""
    side_y, side_x = ref_luma.shape
    picture = downsample(ref_luma, factor)
    target = style_cells(style_l, cells)
    (xs, xw), (ys, yw) = window
    best = -1.0
    for _ in range(rounds):
        xwin = _local_windows(xs, xw, side_x, step)
        ywin = _local_windows(ys, yw, side_y, step)
        scores = correlations(picture, factor, xwin, ywin, target, style_l.shape)
        a, b = np.unravel_index(np.argmax(scores), scores.shape)
        best = float(scores[a, b])
        (ys, yw), (xs, xw) = ywin[a], xwin[b]
        step *= 0.5
    return ((xs, xw), (ys, yw)), best


COARSE_SCALES = int(__import__("os").environ.get("CS", "9"))
COARSE_STEP = float(__import__("os").environ.get("CSTEP", "12"))


def find_placement(ref, style, candidates=int(__import__("os").environ.get("CAND", "4"))):
    """The best placement of the style inside the reference (both (H, W, 3), same size)."""
    ref_l, style_l = luma(ref), luma(style)
    side_y, side_x = ref_l.shape
    scales = np.linspace(MIN_SCALE, 1.0, COARSE_SCALES)
    x_windows = windows_along(side_x, scales, COARSE_STEP)
    y_windows = windows_along(side_y, scales, COARSE_STEP)
    factor = 4
    scores = correlations(downsample(ref_l, factor), factor, x_windows, y_windows,
                          style_cells(style_l, 8), style_l.shape)
    order = np.argsort(scores, axis=None)[::-1][:candidates]
    best = None
    for flat in order:
        a, b = np.unravel_index(flat, scores.shape)
        window = (tuple(x_windows[b]), tuple(y_windows[a]))
        window, score = refine(ref_l, style_l, window, 16, 2, 0.5 * COARSE_STEP, 4)
        if best is None or score > best[1]:
            best = (window, score)
    window, score = refine(ref_l, style_l, best[0], 32, 1, 1.0, 4)
    (xs, xw), (ys, yw) = window
    h, w = style_l.shape
    return Placement(fx=xw / w, tx=xs, fy=yw / h, ty=ys, score=score)
