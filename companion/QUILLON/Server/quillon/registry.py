"""Plug-in functions and where they come from.

A plug-in is a package inside quillon_plugins/ whose register(registry) adds its
functions. A function either answers at once (immediate) or runs on the worker
(queued); a queued one may check and convert its arguments at once in prepare(),
so that bad arguments are refused in the first answer instead of after the queue.
"""
import dataclasses
import importlib
import logging
import pkgutil
from typing import Any, Callable, Optional

from .errors import CallError
from .logs import brief

log = logging.getLogger("quillon.plugins")


class CallContext:
    """What a running function may ask of the server: report progress, learn of an abort."""

    def report_progress(self, fraction: float) -> None:
        pass

    def check_abort(self) -> None:
        """Raises CallAborted when the caller asked to stop."""


@dataclasses.dataclass(frozen=True)
class PluginFunction:
    name: str
    run: Callable[[Any, CallContext], Any]  # (prepared args, context) -> the call's value
    queued: bool = False
    prepare: Optional[Callable[[Any], Any]] = None  # args -> prepared args; raises ArgumentError
    warm_up: Optional[Callable[[], None]] = None  # runs once after start, so the first call is not slow


class Registry:
    def __init__(self) -> None:
        self._functions: dict[str, PluginFunction] = {}
        self._load_failures: dict[str, str] = {}

    def register(self, function: PluginFunction) -> None:
        if function.name in self._functions:
            raise ValueError(f"plug-in function {function.name!r} is registered twice")
        self._functions[function.name] = function

    def note_load_failure(self, plugin: str, text: str) -> None:
        self._load_failures[plugin] = text

    def names(self) -> list[str]:
        return sorted(self._functions)

    def warm_up(self) -> None:
        """Runs every function's warm-up; a failing one is logged and does not matter otherwise."""
        for function in self._functions.values():
            if function.warm_up is None:
                continue
            try:
                function.warm_up()
            except Exception:
                log.exception("Warm-up of %s failed", function.name)

    def lookup(self, name: str) -> PluginFunction:
        try:
            return self._functions[name]
        except KeyError:
            pass
        text = f"Plugin function '{brief(name)}' not found"
        if self._load_failures:
            text += " (plug-ins that failed to load: " + "; ".join(
                f"{p}: {t}" for p, t in sorted(self._load_failures.items())) + ")"
        raise CallError(text)


def load_plugins(registry: Registry, package_name: str = "quillon_plugins") -> Registry:
    """Import every plug-in package and let it register; a broken plug-in is logged and skipped."""
    package = importlib.import_module(package_name)
    for info in sorted(pkgutil.iter_modules(package.__path__), key=lambda i: i.name):
        try:
            module = importlib.import_module(f"{package_name}.{info.name}")
            module.register(registry)
        except Exception as exc:  # a plug-in must not take the server down
            text = f"{type(exc).__name__}: {exc}"
            log.exception("Plug-in %s failed to load", info.name)
            registry.note_load_failure(info.name, text)
        else:
            log.info("Plug-in %s loaded", info.name)
    return registry
