"""Entry point of the companion server.

The effect starts it from this folder as
    "<root>/RenderEngine/QUILLON Server" -I -u -c "import sys;sys.path.append('<root>/QUILLON/Server');from launcher import launcher;launcher()"
By hand, from this folder:  /usr/bin/python3 launcher.py [--port N] [--pid-file PATH]
Port and pid file also come from QUILLON_PORT and QUILLON_PID_FILE.
"""
from __future__ import annotations

import argparse
import sys
from typing import NoReturn, Optional, Sequence


def launcher(argv: Optional[Sequence[str]] = None, port: Optional[int] = None,
             pid_file: Optional[str] = None) -> NoReturn:
    """Runs the server until it is stopped; exits the process with the server's exit code."""
    from quillon.service import serve
    from quillon.settings import settings_from_environment

    if argv:
        parser = argparse.ArgumentParser(description="QUILLON companion server")
        parser.add_argument("--port", type=int)
        parser.add_argument("--pid-file")
        options = parser.parse_args(argv)
        port = options.port if options.port is not None else port
        pid_file = options.pid_file or pid_file
    try:
        settings = settings_from_environment(port=port, pid_file=pid_file)
    except ValueError as exc:
        print(f"QUILLON server: {exc}", flush=True)
        sys.exit(2)
    sys.exit(serve(settings))


if __name__ == "__main__":
    launcher(sys.argv[1:])
