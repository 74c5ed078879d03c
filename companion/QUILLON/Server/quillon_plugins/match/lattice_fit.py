"""A smooth colour map fitted to colour pairs: local affine models on nested lattices.

Given pairs (x -> y) with weights, every node p of a lattice over the RGB cube holds
an affine model y ~ c + J (x - p), fitted to the pairs near p (weighted by the
trilinear tent of the node) and pulled towards the model of the next coarser
lattice. The map at any colour blends the models of the eight surrounding nodes
with trilinear weights. Lattices go from 2 to 17 nodes per side, each twice as
fine as the last: coarse levels carry the global shape of the look, fine levels
the detail where the pictures have colours, and where they have none the coarse
model continues smoothly.

The data enter only through per-node weighted moments (of 1, x, x x^T, y, x y^T),
which a single sparse product gives at the finest level; coarser levels add them
up with the tent weights that relate nested lattices, so the cost hardly depends
on the number of levels.
"""
from __future__ import annotations

import copy
from typing import Optional

import numpy as np
import scipy.sparse as sparse

FINEST = 17
MOMENTS = 22  # w, w x (3), w x x^T (6), w y (3), w x y^T (9)
_PAIRS = [(0, 0), (0, 1), (0, 2), (1, 1), (1, 2), (2, 2)]
_CORNERS = [(db, dg, dr) for db in (0, 1) for dg in (0, 1) for dr in (0, 1)]


def level_sizes(finest: int = FINEST) -> list[int]:
    sizes = [finest]
    while sizes[-1] > 2:
        sizes.append((sizes[-1] + 1) // 2)
    return sizes[::-1]  # coarse to fine: 2, 3, 5, 9, 17


def node_positions(m: int) -> np.ndarray:
    """(m^3, 3) RGB of the nodes, index (b * m + g) * m + r."""
    v = np.linspace(0.0, 1.0, m)
    b, g, r = np.meshgrid(v, v, v, indexing="ij")
    return np.stack([r.ravel(), g.ravel(), b.ravel()], axis=-1)


def tent_weights(x: np.ndarray, m: int) -> tuple[np.ndarray, np.ndarray]:
    """Node indices and trilinear weights (N, 8) of colours x (N, 3) on an m-lattice."""
    grid = np.minimum(np.maximum(x, 0.0), 1.0) * (m - 1)
    base = np.minimum(grid.astype(np.int64), m - 2)
    frac = grid - base
    lo, hi = 1.0 - frac, frac
    index = np.empty((len(x), 8), dtype=np.int64)
    weight = np.empty((len(x), 8))
    for k, (db, dg, dr) in enumerate(_CORNERS):
        index[:, k] = ((base[:, 2] + db) * m + base[:, 1] + dg) * m + base[:, 0] + dr
        weight[:, k] = (hi if db else lo)[:, 2] * (hi if dg else lo)[:, 1] * (hi if dr else lo)[:, 0]
    return index, weight


def tent_matrix(x: np.ndarray, m: int) -> sparse.csr_matrix:
    """Sparse (N, m^3) matrix of the trilinear weights of colours x."""
    index, weight = tent_weights(x, m)
    n = len(x)
    return sparse.csr_matrix((weight.ravel(), index.ravel(), np.arange(0, 8 * n + 1, 8)), shape=(n, m ** 3))


def resample_axis(field: np.ndarray, n_out: int, axis: int) -> np.ndarray:
    """Linear interpolation of a lattice field from its nodes to n_out even points along axis."""
    m = field.shape[axis]
    t = np.linspace(0.0, 1.0, n_out) * (m - 1)
    base = np.minimum(t.astype(np.int64), m - 2)
    shape = [1] * field.ndim
    shape[axis] = n_out
    frac = (t - base).reshape(shape)
    low = np.take(field, base, axis=axis)
    high = np.take(field, base + 1, axis=axis)
    low *= 1.0 - frac
    high *= frac
    low += high
    return low


def point_moments(x: np.ndarray, y: np.ndarray, w: np.ndarray) -> np.ndarray:
    """(22, N) per-pair moments: w, w x, w x x^T (upper triangle), w y, w x y^T; x, y given as (3, N)."""
    out = np.empty((MOMENTS, x.shape[1]))
    out[0] = w
    wx = out[1:4]
    np.multiply(x, w, out=wx)
    for k, (i, j) in enumerate(_PAIRS):
        np.multiply(wx[i], x[j], out=out[4 + k])
    np.multiply(y, w, out=out[10:13])
    for i in range(3):
        np.multiply(wx[i], y, out=out[13 + 3 * i:16 + 3 * i])
    return out


class ColourPairs:
    """Colour pairs pooled by source colour: pairs whose x fall into the same small bin
    are summed into one set of moments, which changes the fit very little and makes
    every later step cost per bin rather than per pixel. Colours must lie in 0..1."""

    BINS = 64

    def __init__(self, x: np.ndarray, y: np.ndarray) -> None:
        x = np.asarray(x, dtype=np.float64)
        q = np.minimum((x * self.BINS).astype(np.int64), self.BINS - 1)
        key = (q[:, 2] * self.BINS + q[:, 1]) * self.BINS + q[:, 0]
        self.order = np.argsort(key)
        sorted_key = key[self.order]
        self.starts = np.flatnonzero(np.r_[True, sorted_key[1:] != sorted_key[:-1]])
        counts = np.diff(np.r_[self.starts, len(key)])
        sorted_bin = np.repeat(np.arange(len(self.starts)), counts)
        self.bin_of = np.empty(len(key), dtype=np.int64)
        self.bin_of[self.order] = sorted_bin
        self.x = np.ascontiguousarray(x[self.order].T)  # (3, N), sorted by bin
        self.y_given = np.asarray(y, dtype=np.float64)  # (N, 3) in the order given
        self.y = np.ascontiguousarray(self.y_given[self.order].T)
        self.centres = np.stack([np.bincount(sorted_bin, weights=c) for c in self.x], axis=1) / counts[:, None]
        self._tents = {}

    def with_targets(self, y: np.ndarray) -> ColourPairs:
        """The same pairs' sources (binned already) with other targets y (N, 3), in the order given."""
        other = copy.copy(self)
        other.y_given = np.asarray(y, dtype=np.float64)
        other.y = np.ascontiguousarray(other.y_given[self.order].T)
        return other

    def bin_moments(self, w: np.ndarray) -> np.ndarray:
        """(bins, 22) moment sums for per-pair weights w (in the order the pairs were given)."""
        return np.add.reduceat(point_moments(self.x, self.y, w[self.order]), self.starts, axis=1).T

    def tents(self, m: int) -> sparse.csr_matrix:
        if m not in self._tents:
            self._tents[m] = tent_matrix(self.centres, m)
        return self._tents[m]


def restrict(moments: np.ndarray, m: int) -> np.ndarray:
    """Moments of the (m+1)/2 lattice from those of the m lattice: coarse tent = fine tents 1/2, 1, 1/2."""
    a = moments.reshape(m, m, m, -1)
    for axis in range(3):
        a = np.moveaxis(a, axis, 0)
        coarse = a[0::2].copy()
        coarse[:-1] += 0.5 * a[1::2]
        coarse[1:] += 0.5 * a[1::2]
        a = np.moveaxis(coarse, 0, axis)
    return a.reshape(-1, moments.shape[1])


def _normal_equations(moments, nodes):
    """Centred 4x4 systems and right-hand sides (4x3) of every node."""
    s0 = moments[:, 0]
    s1 = moments[:, 1:4]
    s2 = np.empty((len(nodes), 3, 3))
    for k, (i, j) in enumerate(_PAIRS):
        s2[:, i, j] = s2[:, j, i] = moments[:, 4 + k]
    t0 = moments[:, 10:13]
    t1 = moments[:, 13:22].reshape(-1, 3, 3)
    p = nodes
    c1 = s1 - p * s0[:, None]
    c2 = (s2 - p[:, :, None] * s1[:, None, :] - s1[:, :, None] * p[:, None, :]
          + s0[:, None, None] * p[:, :, None] * p[:, None, :])
    ct1 = t1 - p[:, :, None] * t0[:, None, :]
    a = np.empty((len(nodes), 4, 4))
    a[:, 0, 0] = s0
    a[:, 0, 1:] = c1
    a[:, 1:, 0] = c1
    a[:, 1:, 1:] = c2
    rhs = np.concatenate([t0[:, None, :], ct1], axis=1)
    return a, rhs


class LocalAffineMap:
    """Affine models y = c + J (x - p) at the nodes p of an m-lattice, blended trilinearly.

    Kept as 12 fields per node, a = c - J p and J, so that the blend at x is
    (sum t a) + (sum t J) x: a plain trilinear interpolation of the fields.
    The fields are stored one per row, (12, m^3); row 3 + 3 * out + in holds J[out, in].
    """

    def __init__(self, m: int, offsets: np.ndarray, jacobians: np.ndarray) -> None:
        self.m = m
        nodes = node_positions(m)
        fields = np.concatenate([offsets - np.einsum("nij,nj->ni", jacobians, nodes), jacobians.reshape(-1, 9)], axis=1)
        self.fields = np.ascontiguousarray(fields.T)

    @classmethod
    def identity(cls, m: int = 2) -> LocalAffineMap:
        return cls(m, node_positions(m), np.broadcast_to(np.eye(3), (m ** 3, 3, 3)).copy())

    @staticmethod
    def _combine(fields, x):
        """Values a + J x (N, 3) and Jacobians (N, 3, 3) from fields (12, N) at colours x (N, 3)."""
        jac = fields[3:].reshape(3, 3, -1)
        value = fields[:3] + jac[:, 0] * x[:, 0] + jac[:, 1] * x[:, 1] + jac[:, 2] * x[:, 2]
        return value.T, jac.transpose(2, 0, 1)

    def at_points(self, x: np.ndarray, tents: Optional[sparse.csr_matrix] = None) -> tuple[np.ndarray, np.ndarray]:
        """Values (N, 3) and Jacobians (N, 3, 3) at colours x (tents: their tent_matrix, if known)."""
        tents = tent_matrix(x, self.m) if tents is None else tents
        return self._combine(np.asarray(tents @ self.fields.T).T, x)

    def on_grid(self, n: int) -> tuple[np.ndarray, np.ndarray]:
        """Values and Jacobians at the n^3 points of an evenly spaced grid, index (b * n + g) * n + r."""
        f = self.fields.reshape(12, self.m, self.m, self.m)
        for axis in (1, 2, 3):
            f = resample_axis(f, n, axis)
        return self._combine(f.reshape(12, -1), node_positions(n))


def fit_level(moments: np.ndarray, m: int, prior: LocalAffineMap, strength: float) -> LocalAffineMap:
    """Node models of one level, each pulled towards the prior map by `strength` pseudo-samples."""
    nodes = node_positions(m)
    prior_value, prior_jac = prior.on_grid(m)
    a, rhs = _normal_equations(moments, nodes)
    spread2 = (0.5 / (m - 1)) ** 2  # the pseudo-samples lie about half a node step around the node
    a[:, 0, 0] += strength
    a[:, 1:, 1:] += strength * spread2 * np.eye(3)
    rhs[:, 0, :] += strength * prior_value
    rhs[:, 1:, :] += strength * spread2 * np.transpose(prior_jac, (0, 2, 1))
    solution = np.linalg.solve(a, rhs)
    return LocalAffineMap(m, solution[:, 0, :], np.transpose(solution[:, 1:, :], (0, 2, 1)))


def fit_map(pairs: ColourPairs, w: np.ndarray, strength: float = 20.0, finest: int = FINEST) -> LocalAffineMap:
    """The blended local-affine map of the colour pairs with per-pair weights w, coarse to fine."""
    sizes = level_sizes(finest)
    moments = {finest: np.asarray(pairs.tents(finest).T @ pairs.bin_moments(w))}
    for fine, coarse in zip(sizes[:0:-1], sizes[-2::-1]):
        moments[coarse] = restrict(moments[fine], fine)
    current = LocalAffineMap.identity()  # where nothing is known, nothing changes
    for m in sizes:
        current = fit_level(moments[m], m, current, strength)
    return current
