"""Small synthetic pictures: smooth colour fields with shapes, deterministic."""
import numpy as np


def scene(size=256, seed=0):
    """A picture with gradients, patches of distinct colours and some texture."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:size, 0:size] / (size - 1.0)
    img = np.stack([0.15 + 0.7 * x, 0.2 + 0.6 * y, 0.5 + 0.35 * np.sin(3.0 * x + 2.0 * y)], axis=-1)
    for _ in range(12):
        cx, cy, r = rng.uniform(0, 1), rng.uniform(0, 1), rng.uniform(0.05, 0.2)
        mask = ((x - cx) ** 2 + (y - cy) ** 2) < r * r
        img[mask] = rng.uniform(0.02, 0.98, 3)
    img += rng.normal(0.0, 0.01, img.shape)
    return np.clip(img, 0.0, 1.0).astype(np.float32)


def identity_lut(n=32):
    v = np.linspace(0.0, 1.0, n)
    b, g, r = np.meshgrid(v, v, v, indexing="ij")
    return np.stack([r, g, b], axis=-1)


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
