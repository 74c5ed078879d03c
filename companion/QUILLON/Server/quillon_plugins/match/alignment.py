"""Where the style frame lies inside the reference frame, if it shows the same scene.

The style is often the reference itself with the look applied (a before/after pair)
or another framing of the same shot. Both frames are squeezed into squares by the
capture, so a framing is an axis-aligned scale and shift: style pixel (x, y) shows
the reference at (tx + fx * x, ty + fy * y), in reference pixels. The search
compares the luma of the style, averaged over a k x k grid of cells, with the
luma of the reference averaged over the matching cells of each candidate window,
by zero-mean normalised cross-correlation, which does not care about a change of
brightness or contrast. Cell averages come from running sums, first along the
rows for every candidate's column cells, then down the columns for every
candidate's row cells, so all window pairs of a step are scored at once.

The search runs coarse to fine: a full scan on a 64-pixel picture with 8 x 8
cells, a pattern search on the best candidates with 16 x 16 cells, then, after
the style's tones are matched to the located window, a final pattern search
with 32 x 32 cells to a quarter of a pixel.

Smooth pictures (a clear sky, a dark gradient) correlate well with any smooth
window of another picture, so the found window is also scored on its detail: the
correlation of the two 32 x 32 cell grids after a quadratic surface is taken out
of each. A true location keeps its detail correlated; a chance one does not.
"""
from __future__ import annotations

import dataclasses

import numpy as np

from .luma import luma

MIN_SCALE = 0.4  # the style shows at least 40 % of the reference along each side


@dataclasses.dataclass(frozen=True)
class Placement:
    """Style pixel (x, y) shows reference position (tx + fx * x, ty + fy * y)."""
    fx: float
    tx: float
    fy: float
    ty: float
    score: float = 0.0  # correlation of the luma cells, -1..1
    detail: float = 0.0  # the same once each grid's quadratic surface is taken out


def downsample(picture: np.ndarray, factor: int) -> np.ndarray:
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

    def __init__(self, picture: np.ndarray, factor: int, axis: int) -> None:
        self.values = np.ascontiguousarray(np.moveaxis(picture, axis, 0), dtype=np.float32)
        self.side = self.values.shape[0]
        self.factor = factor
        self.axis = axis
        self.cum = np.zeros((self.side + 1,) + self.values.shape[1:], dtype=np.float32)
        np.cumsum(self.values, axis=0, out=self.cum[1:])

    def means(self, lo: np.ndarray, hi: np.ndarray) -> np.ndarray:
        """Interval averages; the intervals become the picture's `axis`."""
        # (np.clip's per-call overhead matters here: this runs dozens of times a match)
        e_lo = np.minimum(np.maximum((np.ravel(lo) + 0.5) / self.factor, 0.0), self.side)
        e_hi = np.minimum(np.maximum((np.ravel(hi) + 0.5) / self.factor, 0.0), self.side)
        i_lo = np.minimum(e_lo.astype(np.int64), self.side - 1)
        i_hi = np.minimum(e_hi.astype(np.int64), self.side - 1)
        shape = (-1,) + (1,) * (self.cum.ndim - 1)
        # running sum at a fractional edge e = cum[i] + (e - i) * value[i]
        total = self.cum[i_hi]
        total -= self.cum[i_lo]
        total += (e_hi - i_hi).astype(np.float32).reshape(shape) * self.values[i_hi]
        total -= (e_lo - i_lo).astype(np.float32).reshape(shape) * self.values[i_lo]
        total /= np.maximum(e_hi - e_lo, 1e-9).astype(np.float32).reshape(shape)
        return np.moveaxis(total, 0, self.axis)


def cell_edges(windows: np.ndarray, cells: int, span: float) -> tuple[np.ndarray, np.ndarray]:
    """(lo, hi) of the k cells of each window (start, width) in reference pixels.

    A window maps the span style samples onto the reference: sample s lies at
    start + s * width / span; style cell i holds the samples of
    [span * i / k - 0.5, span * (i + 1) / k - 0.5).
    """
    starts, widths = windows[:, :1], windows[:, 1:2]
    k = np.arange(cells)[None, :]
    half = 0.5 * widths / span
    return starts + widths * k / cells - half, starts + widths * (k + 1) / cells - half


def window_cells(rows: BoxSums, x_windows: np.ndarray, y_windows: np.ndarray, cells: int,
                 span: tuple[float, float]) -> np.ndarray:
    """(len(y_windows) * k, len(x_windows) * k) cell averages of every window pair;
    rows: the BoxSums of the picture along x."""
    x_lo, x_hi = cell_edges(x_windows, cells, span[1])
    y_lo, y_hi = cell_edges(y_windows, cells, span[0])
    along_x = rows.means(x_lo, x_hi)
    return BoxSums(along_x, rows.factor, axis=0).means(y_lo, y_hi)


def style_cells(style_luma: np.ndarray, cells: int) -> np.ndarray:
    h, w = style_luma.shape
    whole = np.array([[0.0, float(w)]]), np.array([[0.0, float(h)]])
    return window_cells(BoxSums(style_luma, 1, axis=1), whole[0], whole[1], cells, (h, w))


def correlations(rows: BoxSums, x_windows: np.ndarray, y_windows: np.ndarray, target: np.ndarray,
                 span: tuple[float, float]) -> np.ndarray:
    """Correlation of target (k x k cell averages of the style) with every (y window, x window) pair."""
    k = target.shape[0]
    cells = window_cells(rows, x_windows, y_windows, k, span).reshape(len(y_windows), k, len(x_windows), k)
    t = (target - target.mean()).astype(np.float32)
    t /= max(float(np.sqrt((t * t).sum())), 1e-12)
    n = k * k
    total = cells.sum(axis=(1, 3))
    square = np.einsum("aibj,aibj->ab", cells, cells)
    cross = np.einsum("aibj,ij->ab", cells, t)
    spread = np.sqrt(np.maximum(square - total * total / n, 0.0))
    return np.where(spread > 1e-5, cross / np.maximum(spread, 1e-12), -1.0)


def _without_quadratic_surface(cells):
    k = cells.shape[0]
    y, x = np.mgrid[0:k, 0:k] / (k - 1.0)
    basis = np.stack([np.ones(k * k), x.ravel(), y.ravel(), (x * y).ravel(), (x * x).ravel(), (y * y).ravel()], 1)
    values = cells.ravel().astype(np.float64)
    return values - basis @ np.linalg.lstsq(basis, values, rcond=None)[0]


def detail_correlation(a: np.ndarray, b: np.ndarray) -> float:
    """Correlation of two k x k cell grids once each one's quadratic surface is taken out."""
    a, b = _without_quadratic_surface(a), _without_quadratic_surface(b)
    norm = float(np.sqrt((a @ a) * (b @ b)))
    return float(a @ b) / norm if norm > 1e-12 else 0.0


def windows_along(side: float, scales: np.ndarray, step: float) -> np.ndarray:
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


# ((x start, x width), (y start, y width)) of the style in reference pixels.
Window = tuple[tuple[float, float], tuple[float, float]]


class PlacementSearch:
    """Coarse-to-fine search of the style's window in the reference (both (H, W) luma)."""

    COARSE = (4, 8, 9, 12.0)  # picture factor, cells, scales, start step in reference pixels
    LEVELS = ((2, 16, 1.5), (1, 32, 0.25))  # picture factor, cells, finest step in reference pixels
    SURE = 0.9  # a refined candidate scoring this much is taken without trying the others

    def __init__(self, ref_luma: np.ndarray, style_luma: np.ndarray) -> None:
        self.ref = ref_luma
        self.style = style_luma
        self._rows = {}
        self._targets = {}
        self._scan = None

    def rows(self, factor: int) -> BoxSums:
        if factor not in self._rows:
            self._rows[factor] = BoxSums(downsample(self.ref, factor), factor, axis=1)
        return self._rows[factor]

    def target(self, cells: int) -> np.ndarray:
        if cells not in self._targets:
            self._targets[cells] = style_cells(self.style, cells)
        return self._targets[cells]

    def scan(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        """Scores of every coarse (y window, x window) pair, and the windows (computed once)."""
        if self._scan is None:
            self._scan = self._full_scan()
        return self._scan

    def coarse_score(self) -> float:
        """The best score of the coarse scan: how promising the search is."""
        return float(self.scan()[0].max())

    def _full_scan(self) -> tuple[np.ndarray, np.ndarray, np.ndarray]:
        factor, cells, count, step = self.COARSE
        side_y, side_x = self.ref.shape
        scales = np.linspace(MIN_SCALE, 1.0, count)
        x_windows = windows_along(side_x, scales, step)
        y_windows = windows_along(side_y, scales, step)
        scores = correlations(self.rows(factor), x_windows, y_windows, self.target(cells), self.style.shape)
        return scores, x_windows, y_windows

    def refine(self, window: Window, factor: int, cells: int, step: float, min_step: float,
               budget: int = 12) -> tuple[Window, float]:
        """Pattern search around window = ((x start, x width), (y start, y width)): move to the
        best neighbour at the current step, halve the step when none is better."""
        side_y, side_x = self.ref.shape
        (xs, xw), (ys, yw) = window
        best = None
        for _ in range(budget):
            xwin = _local_windows(xs, xw, side_x, step)
            ywin = _local_windows(ys, yw, side_y, step)
            scores = correlations(self.rows(factor), xwin, ywin, self.target(cells), self.style.shape)
            a, b = np.unravel_index(np.argmax(scores), scores.shape)
            if best is not None and scores[a, b] <= best + 1e-7:
                if step <= min_step:
                    break
                step *= 0.5
                continue
            best = float(scores[a, b])
            (ys, yw), (xs, xw) = ywin[a], xwin[b]
        return ((xs, xw), (ys, yw)), best

    def best(self, candidates: int) -> tuple[Window, float]:
        scores, x_windows, y_windows = self.scan()
        (mid_factor, mid_cells, mid_step), (factor, cells, last_step) = self.LEVELS
        found = None
        for flat in np.argsort(scores, axis=None)[::-1][:candidates]:
            a, b = np.unravel_index(flat, scores.shape)
            window = (tuple(x_windows[b]), tuple(y_windows[a]))
            window, score = self.refine(window, mid_factor, mid_cells, 0.5 * self.COARSE[3], mid_step)
            if found is None or score > found[1]:
                found = (window, score)
            if score >= self.SURE:
                break  # the runners-up cannot matter
        self.match_tones(found[0])
        return self.refine(found[0], factor, cells, 2.0 * mid_step, last_step)

    def detail(self, window: Window, cells: int = 32) -> float:
        """detail_correlation of the style's cells and those of the window in the reference."""
        (xs, xw), (ys, yw) = window
        under = window_cells(self.rows(1), np.array([[xs, xw]]), np.array([[ys, yw]]), cells, self.style.shape)
        return detail_correlation(self.target(cells), under)

    def match_tones(self, window: Window) -> None:
        """Maps the style's luma onto the tones of the reference under the window.

        The look changes tones non-linearly (curves, clipping), which biases a linear
        correlation at fine scales; after quantile matching the two lumas agree up
        to noise wherever the window is right.
        """
        (xs, xw), (ys, yw) = window
        side_y, side_x = self.ref.shape
        cols = slice(int(np.ceil(xs)), int(np.floor(min(xs + xw, side_x))))
        rows = slice(int(np.ceil(ys)), int(np.floor(min(ys + yw, side_y))))
        under = self.ref[rows, cols]
        if under.size < 64:
            return
        levels = np.linspace(0.0, 1.0, 65)
        src = np.quantile(self.style[::2, ::2], levels)
        dst = np.quantile(under[::2, ::2], levels)
        keep = np.r_[True, np.diff(src) > 1e-6]
        if keep.sum() < 2:
            return
        self.style = np.interp(self.style, src[keep], dst[keep])
        self._targets.clear()


    def placement(self, candidates: int = 3) -> Placement:
        window, score = self.best(candidates)
        (xs, xw), (ys, yw) = window
        h, w = self.style.shape
        return Placement(fx=xw / w, tx=xs, fy=yw / h, ty=ys, score=score, detail=self.detail(window))



# The shared part of a pan must span at least this share of each side of both frames.
MIN_SHARED = 0.3
# A phase correlation peak this many times the surface's spread is worth a search: unrelated
# frames reach 4 to 10, the frames of a pan 8 to 90 (development set, 51 pairs of each).
PEAK_STRENGTH = 6.5


def shared_part(shift: tuple[float, float], style_shape: tuple[int, int], ref_shape: tuple[int, int],
                margin: int = 2) -> tuple[slice, slice] | None:
    """(rows, columns) of the style that the reference also shows when it shows style
    pixel (x, y) at (x + dx, y + dy); None when they share too little."""
    out = []
    for d, side, ref_side in ((shift[1], style_shape[0], ref_shape[0]), (shift[0], style_shape[1], ref_shape[1])):
        lo, hi = int(np.ceil(max(0.0, -d))) + margin, int(np.floor(min(side, ref_side - d))) - margin
        if hi - lo < MIN_SHARED * min(side, ref_side):
            return None
        out.append(slice(lo, hi))
    return out[0], out[1]


def tukey(n: int, taper: float = 0.25) -> np.ndarray:
    """A window flat in the middle with cosine tapers over `taper` of its length."""
    x = np.linspace(0.0, 1.0, n)
    edge = np.minimum(x, 1.0 - x) / (0.5 * taper)
    return np.where(edge < 1.0, 0.5 - 0.5 * np.cos(np.pi * np.minimum(edge, 1.0)), 1.0)


def phase_shifts(ref_luma: np.ndarray, style_luma: np.ndarray, count: int, factor: int = 2) -> list[tuple[float, float]]:
    """(dx, dy) shifts, in pixels, at which the reference shows the style moved over,
    best first: the peaks of the phase correlation of the two lumas that stand out
    (PEAK_STRENGTH)."""
    a, b = downsample(ref_luma, factor), downsample(style_luma, factor)
    window = np.outer(tukey(a.shape[0]), tukey(a.shape[1]))
    spectrum = np.fft.rfft2((a - a.mean()) * window) * np.conj(np.fft.rfft2((b - b.mean()) * window))
    spectrum /= np.abs(spectrum) + 1e-9
    surface = np.fft.irfft2(spectrum, s=a.shape)
    h, w = a.shape
    shifts = []
    strong = surface.std() * PEAK_STRENGTH
    for flat in np.argsort(surface, axis=None)[::-1]:
        if surface.flat[flat] < strong:
            break
        dy, dx = np.unravel_index(flat, surface.shape)
        dy, dx = (dy + h // 2) % h - h // 2, (dx + w // 2) % w - w // 2
        if all(abs(dx - x) > 2 or abs(dy - y) > 2 for x, y in shifts):
            shifts.append((dx, dy))
            if len(shifts) == count:
                break
    return [(float(dx * factor), float(dy * factor)) for dx, dy in shifts]


def find_shift(ref: np.ndarray, style: np.ndarray, candidates: int = 3) -> Placement | None:
    """The best placement of the style shifted against the reference, each showing part of
    the other (a pan), or None when no shift leaves enough shared. The shared part of the
    style is searched inside the reference near each shift (its scale may change a little)."""
    ref_luma, style_luma = luma(ref), luma(style)
    (mid_factor, mid_cells, mid_step), (factor, cells, last_step) = PlacementSearch.LEVELS
    best = None
    for dx, dy in phase_shifts(ref_luma, style_luma, candidates):
        part = shared_part((dx, dy), style_luma.shape, ref_luma.shape)
        if part is None:
            continue
        rows, cols = part
        search = PlacementSearch(ref_luma, style_luma[rows, cols])
        window = ((cols.start + dx, cols.stop - cols.start), (rows.start + dy, rows.stop - rows.start))
        window, score = search.refine(window, mid_factor, mid_cells, 2.0, mid_step)
        if best is None or score > best[1]:
            best = (window, score, search, part)
    if best is None:
        return None
    window, _, search, (rows, cols) = best
    search.match_tones(window)
    window, score = search.refine(window, factor, cells, 2.0 * mid_step, last_step)
    (xs, xw), (ys, yw) = window
    fx, fy = xw / (cols.stop - cols.start), yw / (rows.stop - rows.start)
    return Placement(fx=fx, tx=xs - fx * cols.start, fy=fy, ty=ys - fy * rows.start, score=score,
                     detail=search.detail(window))
