"""QUILLON companion server: a local HTTP endpoint hosting Python plug-in functions."""

__version__ = "1.0.0"
