"""Plug-in packages of the companion server: each sub-package has register(registry)."""
