"""The "match" plug-in: the colour look of one frame as a 32x32x32 LUT for another."""
from __future__ import annotations

from quillon.registry import PluginFunction, Registry

from .plugin import prepare_match, run_match, warm_up_match


def register(registry: Registry) -> None:
    registry.register(PluginFunction("match", run_match, queued=True, prepare=prepare_match, warm_up=warm_up_match))
