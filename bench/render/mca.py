#!/usr/bin/python3
"""Static analysis of the vector LUT kernels on processors we may not have:
compiles render/src/LutVectorKernels.cpp as the Release build does, with
TINTORA_LUT_ANALYSIS (each kernel reduced to the path that colours in 0 .. 1
take at full strength: one straight line of instructions), and runs llvm-mca
on the kernel of one vector of pixels for each processor model given.

    bench/render/mca.py BUILD_FOLDER [--mcpu sapphirerapids znver4 ...]

BUILD_FOLDER is a configured Release build (bench/render/run.sh's
build/bench) whose compile_commands.json gives the compiler and its flags. llvm-mca comes with
Debian's llvm-19 (apt-get install llvm-19); the default llvm (14) knows no
Zen 4. Prints, per kernel set, depth and processor, llvm-mca's cycles per
vector and per pixel (its reciprocal throughput of the block) and the busiest
execution ports."""
import argparse
import json
import os
import re
import shlex
import shutil
import subprocess
import tempfile

SOURCE = "render/src/LutVectorKernels.cpp"
# (kernel set, Highway namespace, table layout, pixels per vector)
SETS = [("AVX-512", "N_AVX3", "CellTable", 16), ("AVX-512 gathers", "N_AVX3", "PairTable", 16),
        ("AVX2", "N_AVX2", "CellTable", 8), ("AVX2 gathers", "N_AVX2", "PairTable", 8)]
DEPTHS = [("8-bit", "ByteLanes"), ("16-bit", "WordLanes"), ("32-bit", "FloatLanes")]


def compile_to_assembly(build, folder, source=None, extra=(), name="kernels.s"):
    """The kernels' assembly, compiled as the build compiles them (from
    `source` instead of the tree's file when given, with `extra` arguments)."""
    commands_file = os.path.join(build, "compile_commands.json")
    if not os.path.exists(commands_file):
        raise SystemExit(f"{commands_file} is missing: configure the build with "
                         "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON (bench/render/run.sh does)")
    commands = json.load(open(commands_file))
    entry = next(c for c in commands if c["file"].endswith(SOURCE))
    args = shlex.split(entry["command"])
    # The compiler's own command, writing assembly instead of an object file.
    out = args.index("-o")
    del args[out:out + 2]
    args = [a for a in args if a not in ("-c",) and not a.startswith("-g")]
    if args[0].endswith("ccache"):
        args = args[1:]
    if source:
        args = [source if a.endswith(SOURCE) else a for a in args]
    asm = os.path.join(folder, name)
    subprocess.run(args + list(extra) + ["-S", "-g0", "-DTINTORA_LUT_ANALYSIS", "-o", asm], check=True,
                   cwd=entry["directory"])
    return open(asm).read()


def function_body(assembly, namespace, lanes, table):
    """The instructions of ApplyToVector<lanes, table> in the namespace."""
    return body_of(assembly, f"void render::{namespace}::ApplyToVector<render::{namespace}::{lanes}, "
                             f"render::{namespace}::{table}>(")


def body_of(assembly, wanted):
    """The instructions of the function whose demangled name starts with `wanted`."""
    demangled = subprocess.run(["c++filt"], input=assembly, capture_output=True, text=True).stdout
    lines, mangled = assembly.splitlines(), demangled.splitlines()
    start = next(i for i, line in enumerate(mangled) if line.startswith(wanted) and line.endswith(":"))
    body = []
    for line in lines[start + 1:]:
        text = line.strip()
        if text.startswith(".cfi_endproc"):
            break
        if not text or text.startswith(".") or text.endswith(":") or text.startswith("#"):
            continue
        if re.match(r"(ret|j[a-z]+)\b", text):  # a straight line: no branch left to take
            continue
        body.append(text)
    return body


def analyse(body, mcpu, folder):
    path = os.path.join(folder, "block.s")
    with open(path, "w") as f:
        f.write("\n".join(body) + "\n")
    mca = shutil.which("llvm-mca-19") or "llvm-mca"
    out = subprocess.run([mca, "-mtriple=x86_64-unknown-linux-gnu", f"-mcpu={mcpu}", "-iterations=200",
                          "-bottleneck-analysis", path], capture_output=True, text=True, check=True).stdout
    cycles = float(re.search(r"Total Cycles:\s+(\d+)", out).group(1)) / 200
    rthroughput = float(re.search(r"Block RThroughput:\s+([\d.]+)", out).group(1))
    uops = float(re.search(r"Total uOps:\s+(\d+)", out).group(1)) / 200
    ports = busiest_ports(out)
    return cycles, rthroughput, uops, ports, out


def busiest_ports(out):
    """The three resources with the most cycles per iteration."""
    match = re.search(r"Resource pressure per iteration:\n(.*)\n(.*)\n", out)
    if not match:
        return ""
    names = re.findall(r"\[([\w.]+)\]", match.group(1))
    values = match.group(2).split()
    pressure = sorted(((float(v), n) for n, v in zip(names, values) if v != "-"), reverse=True)
    resources = dict(re.findall(r"\[([\w.]+)\]\s+-\s+(\S+)", out))
    return ", ".join(f"{resources.get(n, n)} {v:.0f}" for v, n in pressure[:3])


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--mcpu", nargs="+", default=["sapphirerapids", "znver4"])
    parser.add_argument("--dump", help="folder to keep each block and llvm-mca's full report in")
    args = parser.parse_args()
    with tempfile.TemporaryDirectory(prefix="lut-mca-") as folder:
        assembly = compile_to_assembly(os.path.abspath(args.build), folder)
        print(f"{'kernels':<16} {'depth':<7} {'mcpu':<15} {'instr':>6} {'uops':>6} {'cycles':>7} "
              f"{'cyc/pix':>8}  busiest resources (cycles per vector)")
        for name, namespace, table, lanes in SETS:
            for depth, depth_lanes in DEPTHS:
                body = function_body(assembly, namespace, depth_lanes, table)
                for mcpu in args.mcpu:
                    cycles, rthroughput, uops, ports, report = analyse(body, mcpu, folder)
                    per_vector = max(cycles, rthroughput)
                    print(f"{name:<16} {depth:<7} {mcpu:<15} {len(body):>6} {uops:>6.0f} {per_vector:>7.1f} "
                          f"{per_vector / lanes:>8.2f}  {ports}")
                    if args.dump:
                        os.makedirs(args.dump, exist_ok=True)
                        stem = f"{name.replace(' ', '_')}-{depth}-{mcpu}"
                        with open(os.path.join(args.dump, stem + ".txt"), "w") as f:
                            f.write(report)
                        with open(os.path.join(args.dump, stem + ".s"), "w") as f:
                            f.write("\n".join(body) + "\n")


if __name__ == "__main__":
    main()
