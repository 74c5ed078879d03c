"""A user's files through tintora-host: never lost, never damaged.

Every case runs the real tool with the real effect library against the fake
companion (tests/support/fake_companion.py, answering Match Here with a
LUT), on small pictures and clips made here:

- an output that is one of the inputs (the same name, a hard link, a
  symbolic link, "sub/..", a fixed name inside --out) is refused with exit
  status 2 naming both, before anything is written;
- a write that fails (a full disk, /dev/full, a file size limit) fails the
  command with the reason in words and leaves an earlier file whole;
- Ctrl-C or SIGTERM sent to a real run end it with 130 or 143, leave no
  temporary and no file under a final name, and stop the companion server
  the run caused to start.

    TINTORA_HOST=<tintora-host> /usr/bin/python3 -m pytest test_data_safety.py
"""
import hashlib
import os
import signal
import shutil
import subprocess
import sys
import tempfile
import time

import pytest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from host_runs import Fake, write_png  # noqa: E402

HOST = os.environ.get("TINTORA_HOST", "")
HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "support", "fake_companion.py")
CLASH = "is the same file as"
NO_SPACE = "no space left on the disk writing "


def digest(path):
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).hexdigest()


def make_clip(path, frames=12, size="48x32"):
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=%s:rate=24" % size,
                    "-frames:v", str(frames), "-pix_fmt", "yuv420p", "-c:v", "libx264", "-preset", "ultrafast", path],
                   check=True)


def temporaries(folder):
    """Files an unfinished output leaves: the hidden "~partial-" names."""
    found = []
    for root, _, files in os.walk(folder):
        found += [os.path.join(root, name) for name in files if "~partial-" in name]
    return found


class Workspace:
    """A folder with a reference clip, pictures and the fake companion."""

    def __init__(self):
        self.root = tempfile.mkdtemp(prefix="tintora-safety-")
        for sub in ("QUILLON/Server", "RenderEngine", "log", "out", "sub"):
            os.makedirs(self.path(sub))
        make_clip(self.path("clip.mp4"))
        write_png(self.path("style.png"), 29, 31, lambda x, y: (200, (5 * x + 3 * y) % 256, 40 + y))
        write_png(self.path("picture.png"), 37, 23, lambda x, y: (7 * x % 256, 11 * y % 256, (x * y) % 256))
        self.env = dict(os.environ, ORVEL_INSTALL_PATH=self.root, TMPDIR=self.root,
                        LOCALAPPDATA=self.path("log"))
        self.fake = None

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def serve(self):
        self.fake = Fake("lut", self.root)
        self.env["TINTORA_COMPANION_PORT"] = self.fake.port

    def run(self, *arguments, prefix=(), timeout=120):
        return subprocess.run(list(prefix) + [HOST] + list(arguments), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True, timeout=timeout, cwd=self.root)

    def close(self):
        if self.fake:
            self.fake.stop()
        shutil.rmtree(self.root, ignore_errors=True)


@pytest.fixture
def space():
    if not HOST or not os.path.exists(HOST):
        pytest.skip("TINTORA_HOST names no tintora-host")
    workspace = Workspace()
    yield workspace
    workspace.close()


# ------------------------------------------------------- outputs that are inputs

def clip_named_by_hard_link(space):
    os.link(space.path("clip.mp4"), space.path("hard.mp4"))
    return ["--reference", "clip.mp4", "--out", "hard.mp4"]


def clip_named_by_symbolic_link(space):
    os.symlink("clip.mp4", space.path("soft.mp4"))
    return ["--reference", "soft.mp4", "--out", "clip.mp4"]


def reference_inside_out(name):
    def prepare(space):
        shutil.copy(space.path("picture.png"), space.path("out", name))
        return ["--reference", os.path.join("out", name), "--out", "out"]
    return prepare


def style_inside_out(name):
    def prepare(space):
        shutil.copy(space.path("style.png"), space.path("out", name))
        return ["--reference", "picture.png", "--style", os.path.join("out", name), "--out", "out"]
    return prepare


def sequence_into_its_own_folder(space):
    for n in range(2):
        shutil.copy(space.path("picture.png"), space.path("sub", "frame_%d.png" % n))
    return ["--reference", "sub", "--out", "sub"]


def earlier_graded_frame_that_is_the_style(space):
    # Graded frames of an earlier, longer run are removed after the render:
    # one that is an input must stop the run before anything happens.
    shutil.copy(space.path("style.png"), space.path("out", "graded_0031.png"))
    return ["--reference", "picture.png", "--style", os.path.join("out", "graded_0031.png"), "--out", "out"]


def shot_folders_earlier_graded_frame(role):
    # A set of shots removes each shot's graded frames of an earlier,
    # longer run once the shot is graded: one that is an input (the style,
    # or another shot read later) must stop the set before anything happens.
    def prepare(space):
        os.makedirs(space.path("out", "picture"))
        earlier = os.path.join("out", "picture", "graded_0005.png")
        if role == "style":
            shutil.copy(space.path("style.png"), space.path(earlier))
            return ["--reference", "picture.png", "clip.mp4", "--style", earlier, "--out", "out"]
        shutil.copy(space.path("picture.png"), space.path(earlier))
        return ["--reference", "picture.png", earlier, "--out", "out"]
    return prepare


CLASHES = [
    ("same-name", lambda space: ["--reference", "clip.mp4", "--out", "clip.mp4"]),
    ("dot-dot", lambda space: ["--reference", "clip.mp4", "--out", os.path.join("sub", "..", "clip.mp4")]),
    ("hard-link", clip_named_by_hard_link),
    ("symbolic-link", clip_named_by_symbolic_link),
    ("reference-panel.png", reference_inside_out("panel.png")),
    ("reference-compare.png", reference_inside_out("compare.png")),
    ("reference-graded_0000.png", reference_inside_out("graded_0000.png")),
    ("style-compare.png", style_inside_out("compare.png")),
    ("reference-cube", reference_inside_out("picture.cube")),
    ("sequence-folder", sequence_into_its_own_folder),
    ("earlier-graded-frame", earlier_graded_frame_that_is_the_style),
    ("shots-earlier-graded-frame-style", shot_folders_earlier_graded_frame("style")),
    ("shots-earlier-graded-frame-reference", shot_folders_earlier_graded_frame("reference")),
]


@pytest.mark.parametrize("name,prepare", CLASHES, ids=[case[0] for case in CLASHES])
def test_an_output_that_is_an_input_is_refused_before_anything_is_written(space, name, prepare):
    arguments = prepare(space)
    if "--style" not in arguments:
        arguments += ["--style", "style.png"]
    before = {os.path.join(root, f): digest(os.path.join(root, f))
              for root, _, files in os.walk(space.root) for f in files}
    run = space.run("match", *arguments, "--quiet")
    assert run.returncode == 2, run.stdout
    assert CLASH in run.stdout and "nothing was written" in run.stdout, run.stdout
    after = {os.path.join(root, f): digest(os.path.join(root, f))
             for root, _, files in os.walk(space.root) for f in files}
    assert after == before


def test_a_rendered_frame_over_a_layers_picture_is_refused(space):
    assert space.run("create", "p.tntproj", "--image", "picture.png").returncode == 0
    before = digest(space.path("picture.png"))
    run = space.run("render", "p.tntproj", "--out", os.path.join("sub", "..", "picture.png"))
    assert run.returncode == 2 and CLASH in run.stdout, run.stdout
    assert digest(space.path("picture.png")) == before


# A frame render cannot write is refused before the effect renders it.
RENDER_TARGETS = [
    ("a-folder", "frame.png", "cannot write frame.png: it is a folder, not a file that can be replaced"),
    ("under-a-file", os.path.join("picture.png", "frame.png"),
     "the folder of " + os.path.join("picture.png", "frame.png") + " is not a folder"),
    ("in-a-missing-folder", os.path.join("gone", "frame.png"),
     "the folder of " + os.path.join("gone", "frame.png") + " does not exist"),
]


@pytest.mark.parametrize("name,out,message", RENDER_TARGETS, ids=[case[0] for case in RENDER_TARGETS])
def test_a_render_target_that_cannot_be_written_is_refused_before_rendering(space, name, out, message):
    assert space.run("create", "p.tntproj", "--image", "picture.png").returncode == 0
    os.makedirs(space.path("frame.png"))
    run = space.run("render", "p.tntproj", "--out", out)
    assert run.returncode == 2 and message in run.stdout, run.stdout
    assert "frame at" not in run.stdout, run.stdout  # the render's own line: nothing was rendered
    assert os.path.isdir(space.path("frame.png")) and not os.path.exists(space.path("gone"))


# A match that fails before it writes anything (here the effect does not
# load) leaves no folder of its own behind, and keeps the user's.
@pytest.mark.parametrize("out", ["out", os.path.join("new", "deeper")])
def test_a_failed_match_leaves_only_the_folders_that_were_there(space, out):
    run = space.run("match", "--reference", "picture.png", "--style", "style.png", "--out", out,
                    "--library", space.path("no-effect.so"), "--quiet")
    assert run.returncode == 2, run.stdout
    assert os.path.isdir(space.path("out")) and os.listdir(space.path("out")) == []
    assert not os.path.exists(space.path("new"))


# A shot of a set that fails before it writes anything (a black picture:
# Match Here sends nothing) leaves no folder of its own in --out, and keeps
# the user's folder of that name; the shot beside it is graded.
@pytest.mark.parametrize("was_there", [False, True], ids=["made-by-the-run", "the-users"])
def test_a_failed_shot_leaves_only_the_folders_that_were_there(space, was_there):
    write_png(space.path("black.png"), 37, 23, lambda x, y: (0, 0, 0))
    if was_there:
        os.makedirs(space.path("out", "black"))
    space.serve()
    run = space.run("match", "--reference", "picture.png", "black.png", "--style", "style.png", "--out", "out",
                    "--quiet")
    assert run.returncode == 3 and "black.png: FAILED" in run.stdout, run.stdout
    assert os.path.isfile(space.path("out", "picture", "graded_0000.png")), run.stdout
    assert os.path.isdir(space.path("out", "black")) == was_there, os.listdir(space.path("out"))


# ---------------------------------------------------------- failed writes

def test_devices_and_file_size_limits_fail_the_write_and_keep_the_earlier_file(space):
    assert space.run("create", "p.tntproj", "--image", "picture.png").returncode == 0
    # A device named as a picture, through a link: a rename cannot replace it.
    os.symlink("/dev/full", space.path("full.png"))
    run = space.run("render", "p.tntproj", "--out", "full.png")
    assert run.returncode == 2 and "cannot write full.png: it is a device" in run.stdout, run.stdout
    assert os.path.islink(space.path("full.png"))

    with open(space.path("earlier.png"), "wb") as f:
        f.write(b"an earlier frame")
    run = space.run("render", "p.tntproj", "--out", "earlier.png", prefix=["prlimit", "--fsize=300", "--"])
    assert run.returncode == 2 and "(file size limit) writing earlier.png" in run.stdout, run.stdout
    assert open(space.path("earlier.png"), "rb").read() == b"an earlier frame"
    assert temporaries(space.root) == []


@pytest.fixture
def small_disk(space):
    """A 64 KiB file system in the workspace, where one can be mounted."""
    disk = space.path("disk")
    os.makedirs(disk)
    mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=64k", "tintora-test", disk],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    if not mounted:
        pytest.skip("no tmpfs can be mounted here (the file size limit case stands in for a full disk)")
    yield disk
    subprocess.run(["umount", "-l", disk])


def fill(disk, leave):
    """Fills the disk up to `leave` bytes."""
    stat = os.statvfs(disk)
    with open(os.path.join(disk, "filler"), "wb") as f:
        f.write(b"\0" * max(stat.f_bavail * stat.f_frsize - leave, 0))


def test_a_full_disk_keeps_the_earlier_clip_and_says_so(space, small_disk):
    space.serve()
    make_clip(space.path("long.mp4"), frames=48, size="320x240")
    graded = os.path.join(small_disk, "graded.mp4")
    with open(graded, "wb") as f:
        f.write(b"an earlier graded clip")
    fill(small_disk, 8192)
    run = space.run("match", "--reference", "long.mp4", "--style", "style.png", "--out", graded, "--quiet")
    assert run.returncode == 2, run.stdout
    assert NO_SPACE + graded in run.stdout, run.stdout
    assert open(graded, "rb").read() == b"an earlier graded clip"
    assert temporaries(small_disk) == []


def test_a_damaged_frame_keeps_the_earlier_clip(space):
    # The clip (its index at the front) is cut short in its second half:
    # the match on frame 0 succeeds, the render fails at the first frame
    # whose data is missing.
    space.serve()
    subprocess.run(["ffmpeg", "-loglevel", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=320x240:rate=24",
                    "-frames:v", "48", "-pix_fmt", "yuv420p", "-c:v", "libx264", "-crf", "10", "-movflags",
                    "+faststart", space.path("whole.mp4")], check=True)
    data = open(space.path("whole.mp4"), "rb").read()
    with open(space.path("damaged.mp4"), "wb") as f:
        f.write(data[:int(len(data) * 0.6)])
    graded = space.path("out", "graded.mp4")
    with open(graded, "wb") as f:
        f.write(b"an earlier graded clip")
    run = space.run("match", "--reference", "damaged.mp4", "--style", "style.png", "--out", graded, "--quiet")
    assert run.returncode == 2, run.stdout
    assert "LUT stored in" in run.stdout and "damaged video at frame" in run.stdout, run.stdout
    assert open(graded, "rb").read() == b"an earlier graded clip"
    assert temporaries(space.root) == []


def test_a_full_disk_leaves_no_cut_off_picture(space, small_disk):
    space.serve()
    write_png(space.path("noise.png"), 96, 96, lambda x, y: ((x * 7919 + y * 104729) % 251, (x * y * 31) % 256, (x ^ y) % 256))
    fill(small_disk, 12288)
    run = space.run("match", "--reference", "noise.png", "--style", "style.png", "--out", small_disk, "--quiet")
    assert run.returncode == 2, run.stdout
    assert NO_SPACE in run.stdout, run.stdout
    assert temporaries(small_disk) == []
    # Whatever has its final name is whole: the pictures read back.
    for name in os.listdir(small_disk):
        if name.endswith(".png"):
            check = subprocess.run(["ffprobe", "-v", "error", os.path.join(small_disk, name)],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
            assert check.returncode == 0 and check.stdout == "", name + ": " + check.stdout


# ---------------------------------------------------------------- signals

def install_server_stand_in(space, answer="lut", ends_in=0):
    """A "QUILLON Server" the effect launches: the fake companion on the
    effect's port answering with `answer`, writing the pid file the real
    server writes. The port is a free one of its own. With `ends_in`, a
    request to stop takes that many seconds to end it, its port open."""
    script = space.path("RenderEngine", "QUILLON Server")
    serve = '/usr/bin/python3 "%s" --port "$TINTORA_COMPANION_PORT" --answers match --answer %s' % (FAKE, answer)
    with open(script, "w") as f:
        f.write('#!/bin/sh\n'
                'mkdir -p "$TMPDIR/Orvel"\n'
                'echo $$ > "$TMPDIR/Orvel/QUILLON Server $TINTORA_COMPANION_PORT.pid"\n')
        if ends_in:
            f.write('%s &\nserver=$!\ntrap \'sleep %s; kill $server; wait $server; exit 0\' TERM\nwait $server\n'
                    % (serve, ends_in))
        else:
            f.write('exec %s\n' % serve)
    os.chmod(script, 0o755)
    space.env["TINTORA_COMPANION_PORT"] = free_port()
    return space.path("Orvel", "QUILLON Server %s.pid" % space.env["TINTORA_COMPANION_PORT"])


def wait_for(log, text, process, seconds=90):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline and process.poll() is None:
        log.seek(0)
        if text in log.read():
            return
        time.sleep(0.05)


def assert_ended(pid_file):
    """The process the pid file names ends within 5 s (it is killed if not)."""
    pid = int(open(pid_file).read())
    for _ in range(50):
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return
        time.sleep(0.1)
    os.kill(pid, signal.SIGKILL)
    pytest.fail("the companion server the run started still runs")


def free_port():
    import socket
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return str(s.getsockname()[1])


# A closed terminal (SIGHUP) counts as a termination request.
@pytest.mark.parametrize("sent,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143), (signal.SIGHUP, 143)],
                         ids=["SIGINT", "SIGTERM", "SIGHUP"])
def test_a_signal_ends_a_run_cleanly_and_stops_the_server_it_started(space, sent, status):
    pid_file = install_server_stand_in(space)
    make_clip(space.path("long.mp4"), frames=4000, size="320x240")
    with open(space.path("out", "graded.mp4"), "wb") as f:
        f.write(b"an earlier graded clip")
    log = open(space.path("run.log"), "w+")
    run = subprocess.Popen([HOST, "match", "--reference", "long.mp4", "--style", "style.png", "--out",
                            os.path.join("out", "graded.mp4"), "--quiet"],
                           env=space.env, cwd=space.root, stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_for(log, "==> Rendering", run)
        time.sleep(0.3)
        assert run.poll() is None, "the run ended before the signal"
        run.send_signal(sent)
        assert run.wait(timeout=60) == status
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    log.seek(0)
    said = log.read()
    assert "stopped by" in said and "Stopped the companion server the effect started" in said, said
    assert open(space.path("out", "graded.mp4"), "rb").read() == b"an earlier graded clip"
    assert temporaries(space.root) == []
    assert_ended(pid_file)


def test_a_closed_standard_output_does_not_end_the_run_half_way(space):
    # The reader of the output goes away (`| head`, a closed log window)
    # while the clip is rendered: the lines after fail, the run finishes.
    pid_file = install_server_stand_in(space)
    make_clip(space.path("long.mp4"), frames=240, size="320x240")
    with open(space.path("out", "graded.mp4"), "wb") as f:
        f.write(b"an earlier graded clip")
    run = subprocess.Popen([HOST, "match", "--reference", "long.mp4", "--style", "style.png", "--out",
                            os.path.join("out", "graded.mp4"), "--quiet"],
                           env=space.env, cwd=space.root, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        while b"==> Rendering" not in run.stdout.readline() and run.poll() is None:
            pass
        run.stdout.close()
        assert run.wait(timeout=120) == 0
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    assert subprocess.run(["ffprobe", "-v", "error", space.path("out", "graded.mp4")]).returncode == 0
    assert temporaries(space.root) == []
    assert_ended(pid_file)


@pytest.mark.parametrize("value", ["abc", "99999", "0", " 7010"])
def test_a_port_variable_that_names_no_port_is_refused_before_anything_starts(space, value):
    # The effect would call 7007 instead, and the tool would not find the
    # server it started there to stop it.
    install_server_stand_in(space)
    space.env["TINTORA_COMPANION_PORT"] = value
    run = space.run("match", "--reference", "picture.png", "--style", "style.png", "--out", "out", "--quiet")
    assert run.returncode == 2, run.stdout
    assert 'TINTORA_COMPANION_PORT is not a port number: "%s"' % value in run.stdout, run.stdout
    assert os.listdir(space.path("out")) == [] and not os.path.exists(space.path("Orvel"))


def test_a_run_ends_after_the_server_it_stopped(space):
    # The server takes a moment to end after the request to stop; the next
    # run, started at once, must not find it on the port on its way out.
    pid_file = install_server_stand_in(space, ends_in=1)
    run = space.run("match", "--reference", "picture.png", "--style", "style.png", "--out", "out")
    assert run.returncode == 0, run.stdout
    assert "Stopped the companion server the effect started" in run.stdout, run.stdout
    assert not still_running(int(open(pid_file).read()))


def still_running(pid):
    """Whether the process runs: one that ended may wait a moment to be
    reaped by its new parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


@pytest.mark.parametrize("keep", [False, True], ids=["stopped", "kept"])
def test_a_project_render_stops_the_server_the_effect_started_unless_kept(space, keep):
    # A frame without a table makes the effect wake the companion, which
    # starts the server when none answers.
    created = space.run("create", "shot.tntproj", "--image", "picture.png", "--style-image", "style.png")
    assert created.returncode == 0, created.stdout
    pid_file = install_server_stand_in(space)
    rendered = space.run("render", "shot.tntproj", "--out", os.path.join("out", "frame.png"),
                         *(["--keep-server"] if keep else []))
    assert rendered.returncode == 0, rendered.stdout
    assert os.path.exists(space.path("out", "frame.png"))
    if not keep:
        assert "Stopped the companion server the effect started" in rendered.stdout, rendered.stdout
        assert_ended(pid_file)
        return
    assert "keeps running on port" in rendered.stdout, rendered.stdout
    pid = int(open(pid_file).read())
    os.kill(pid, 0)  # still running
    os.kill(pid, signal.SIGTERM)


@pytest.mark.parametrize("sent,status", [(signal.SIGINT, 130), (signal.SIGTERM, 143)], ids=["SIGINT", "SIGTERM"])
def test_the_first_signal_ends_a_run_waiting_on_the_server_at_once(space, sent, status):
    # The server the effect starts answers Match Here only after 20 s; the
    # effect does not look for a stop while it waits, so the first signal
    # ends the run at once, and the server with it.
    pid_file = install_server_stand_in(space, answer="delay:20")
    log = open(space.path("run.log"), "w+")
    run = subprocess.Popen([HOST, "match", "--reference", "clip.mp4", "--style", "style.png", "--out", "out",
                            "--quiet"], env=space.env, cwd=space.root, stdout=log, stderr=subprocess.STDOUT)
    try:
        wait_for(log, "==> Pressing Match Here", run)
        deadline = time.monotonic() + 15
        while not os.path.exists(pid_file) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.5)
        assert run.poll() is None, "the run ended before the signal"
        started = time.monotonic()
        run.send_signal(sent)
        assert run.wait(timeout=10) == status
        assert time.monotonic() - started < 5
    finally:
        if run.poll() is None:
            run.kill()
            run.wait()
    log.seek(0)
    assert "while Match Here waited on the companion server; nothing unfinished was left" in log.read()
    assert os.listdir(space.path("out")) == []
    assert_ended(pid_file)
