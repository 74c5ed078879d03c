"""End to end: the main job's match with the real companion server, started
by the effect itself on a free loopback port.

    /usr/bin/python3 test_main_job.py TINTORA_HOST COMPANION_ROOT SCRIPTS_FOLDER

Makes the pictures, runs `tintora-host match` with the effect's client and
the server it launches pointed at a port nobody uses, checks the graded
frame (closer to the style than the reference), the .cube (32,772 lines)
and the panel picture, and stops the server the effect started. Temporary
folder, logs and pid file are the test's own.
"""
import os
import signal
import socket
import subprocess
import sys
import tempfile
import time


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def stop_server(pid_file):
    """Stops the server the effect started, by the pid its pid file names."""
    deadline = time.monotonic() + 5
    while not os.path.exists(pid_file) and time.monotonic() < deadline:
        time.sleep(0.1)
    if not os.path.exists(pid_file):
        return
    with open(pid_file) as f:
        pid = int(f.read().split()[0])
    try:
        os.kill(pid, signal.SIGTERM)
    except ProcessLookupError:
        pass


def other_formats_match_alike(tintora_host, env, pictures, work, results):
    """The reference as a 16-bit TIFF, a DPX, a half-float OpenEXR and a JPEG
    (made by OpenImageIO's oiiotool) matches too. The lossless ones hold the
    PNG's values exactly, so the companion computes the same table."""
    reference = os.path.join(pictures, "reference.png")
    png_cube = open(os.path.join(results, "reference.cube")).read()
    cases = [("reference16.tif", ["-d", "uint16"], True), ("reference.dpx", [], True),
             ("reference.exr", ["-d", "half"], False), ("reference.jpg", [], False)]
    for name, depth, exact in cases:
        picture = os.path.join(work, name)
        subprocess.run(["oiiotool", reference] + depth + ["-o", picture], check=True)
        out = os.path.join(work, "results-" + name.replace(".", "-"))
        run = subprocess.run(
            [tintora_host, "match", "--reference", picture, "--style", os.path.join(pictures, "style.png"),
             "--out", out], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        if run.returncode != 0:
            print(run.stdout + f"\nmatch of {name} failed with {run.returncode}")
            return False
        cube = open(os.path.join(out, os.path.splitext(name)[0] + ".cube")).read()
        if not os.path.exists(os.path.join(out, "graded_0000.png")) or cube.count("\n") != png_cube.count("\n"):
            print(f"{name}: no graded frame or a table of another size")
            return False
        if exact and cube != png_cube:
            print(f"{name}: the table differs from the PNG reference's though the pixels are the same")
            return False
    return True


def clip_matches(tintora_host, env, pictures, work, scripts):
    """The main job's clip, one second long: graded into a clip that the
    main job's check accepts (streams, size, rate, frame count, the grade)."""
    clip = os.path.join(pictures, "clip.mp4")
    subprocess.run([os.path.join(scripts, "main-job-clip.sh"), os.path.join(pictures, "reference.png"), clip, "1", "12"],
                   check=True)
    results = os.path.join(work, "results-clip")
    run = subprocess.run(
        [tintora_host, "match", "--reference", clip, "--style", os.path.join(pictures, "style.png"),
         "--out", os.path.join(results, "graded.mp4")],
        env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if run.returncode != 0:
        print(run.stdout + f"\nmatch of the clip failed with {run.returncode}")
        return False
    check = subprocess.run([sys.executable, os.path.join(scripts, "main-job-check.py"), results, pictures, clip, "0"])
    return check.returncode == 0


def main(tintora_host, companion_root, scripts):
    work = tempfile.mkdtemp(prefix="tintora-e2e-")
    port = free_port()
    env = dict(os.environ)
    env.update({
        "TINTORA_COMPANION_PORT": str(port),  # the effect's client, and the server it launches
        "ORVEL_INSTALL_PATH": companion_root,
        "LOCALAPPDATA": os.path.join(work, "log"),
        "TMPDIR": work,                       # launcher log and pid file
    })
    pictures = os.path.join(work, "pictures")
    results = os.path.join(work, "results")
    subprocess.run([sys.executable, os.path.join(scripts, "main-job-pictures.py"), pictures], check=True)
    pid_file = os.path.join(work, "Orvel", f"QUILLON Server {port}.pid")
    try:
        run = subprocess.run(
            [tintora_host, "match", "--reference", os.path.join(pictures, "reference.png"),
             "--style", os.path.join(pictures, "style.png"), "--out", results, "--intensity", "100",
             "--keep-server"],  # the later matches use it too; stopped at the end below
            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
        print(run.stdout)
        if run.returncode != 0:
            log = os.path.join(work, "Orvel", "Logs", "launcher.log")
            if os.path.exists(log):
                print("--- launcher.log ---\n" + open(log).read())
            print(f"tintora-host match failed with {run.returncode}")
            return 1
        if "Launching Server" not in run.stdout:
            print("the effect did not start the companion server itself")
            return 1
        if not other_formats_match_alike(tintora_host, env, pictures, work, results):
            return 1
        if not clip_matches(tintora_host, env, pictures, work, scripts):
            return 1
    finally:
        stop_server(pid_file)
    check = subprocess.run([sys.executable, os.path.join(scripts, "main-job-check.py"), results, pictures])
    return check.returncode


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:4]))
