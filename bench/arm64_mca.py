#!/usr/bin/env python3
"""Cycles per 16 bytes of the ARM64 kernels' loops, as llvm-mca estimates them.

There is no ARM64 machine here: bench/arm64_loops.cpp is compiled for ARM64
at -O2 (what distributions build with), the main loop of each kernel is
taken from the assembly (the loop with the most stores in the function or
in the functions it calls), and llvm-mca runs it on the models of Neoverse N1
and V1. Bytes per pass of the loop are counted from its stores.

    bench/arm64_mca.py [--cxx aarch64-linux-gnu-g++] [--mca llvm-mca-16]

Prints nothing but a note when no ARM64 compiler or llvm-mca is found.

Then the NEON level of the text machine: its loops branch on what each
vector holds, so the path a loop takes depends on the input. Each loop
(bench/arm64_text_loops.cpp) runs under qemu-aarch64 on the start of one of
the inputs of bench/text_inputs.py, qemu logs every block of instructions it
runs in the loop's code, and llvm-mca is given the instructions of those
blocks in the order they ran (a trace of the whole call, set-up included),
in cycles per 16 bytes the loop took. Needs qemu-user.
"""
import argparse
import glob
import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Wrapper in arm64_loops.cpp, what it is.
LOOPS = [
    ("neon_one_byte", "one byte (-char=., -ichar=0, none)"),
    ("neon_lines", "-lines (TAB, LF, CR kept)"),
    ("neon_four_kept", "four kept bytes in different rows"),
    ("neon_crlf", "-crlf"),
    ("neon_any_table", "any table (tbl + 3 tbx; texts)"),
    ("portable_one_byte", "portable one byte"),
    ("portable_lines", "portable -lines"),
    ("portable_any_table", "portable lookup (texts before NEON)"),
]
CPUS = ["neoverse-n1", "neoverse-v1"]


def newest_mca():
    found = sorted(glob.glob("/usr/bin/llvm-mca-*"),
                   key=lambda p: int(re.sub(r"\D", "", p.rsplit("-", 1)[1]) or 0))
    return found[-1] if found else shutil.which("llvm-mca")


def functions(asm):
    """Function name -> its lines, from GNU assembly."""
    result, name = {}, None
    for line in asm.splitlines():
        m = re.match(r"^([A-Za-z_][\w.$]*):", line)
        if m and not m.group(1).startswith(".L"):
            name = m.group(1)
            result[name] = []
        elif name is not None:
            result[name].append(line.strip())
    return result


def instructions(lines):
    return [l.split("//")[0].strip() for l in lines
            if l and not l.startswith(".") and not l.endswith(":") and not l.startswith("//")]


def stored_bytes(ins):
    """Bytes written by one store instruction, 0 for others."""
    op = ins.split()[0]
    if not op.startswith("st"):
        return 0
    regs = re.findall(r"\b([qdswxb])\d+\b", ins)
    width = {"q": 16, "d": 8, "x": 8, "s": 4, "w": 4, "b": 1}
    if op == "strb":
        return 1
    if op == "strh":
        return 2
    count = 2 if op.startswith("stp") else 1
    return count * width.get(regs[0], 0) if regs else 0


def loops(lines):
    """The loops of a function: the lines from a label to a conditional branch back to it."""
    labels = {}
    found = []
    for i, line in enumerate(lines):
        m = re.match(r"^(\.L\w+):", line)
        if m:
            labels[m.group(1)] = i
            continue
        m = re.match(r"^(b\.?(?:eq|ne|[hl][so]|c[sc]|mi|pl|v[sc]|hi|[gl][et])|cbn?z|tbn?z)\s.*?(\.L\w+)$",
                     line)
        if m and m.group(2) in labels:
            found.append(instructions(lines[labels[m.group(2)]:i + 1]))
    return found


def main_loop(funcs, name, seen=None):
    seen = seen or set()
    seen.add(name)
    best = []
    for body in loops(funcs[name]):
        if sum(map(stored_bytes, body)) > sum(map(stored_bytes, best)):
            best = body
    for line in funcs[name]:
        m = re.match(r"^bl?\s+([\w.$]+)$", line)
        if m and m.group(1) in funcs and m.group(1) not in seen:
            other = main_loop(funcs, m.group(1), seen)
            if sum(map(stored_bytes, other)) > sum(map(stored_bytes, best)):
                best = other
    return best


def cycles(mca, cpu, body):
    iterations = 1000
    out = subprocess.run([mca, "-mtriple=aarch64", f"-mcpu={cpu}", f"-iterations={iterations}"],
                         input="\n".join(body) + "\n", capture_output=True, text=True, check=True)
    total = int(re.search(r"Total Cycles:\s+(\d+)", out.stdout).group(1))
    return total / iterations


# Loop, input, what it is, for the text machine's estimate.
TEXT_LOOPS = [
    ("quiet", "ascii", "ASCII log, calm loop"),
    ("quiet", "utf8", "UTF-8 text (30% multi-byte), calm loop"),
    ("sequences", "colour", "coloured log, sequences loop"),
    ("rough", "random", "random bytes, rough loop"),
    ("clean", "ascii", "ASCII log, the whole way"),
    ("clean", "colour", "coloured log, the whole way"),
    ("clean", "utf8", "UTF-8 text, the whole way"),
    ("clean", "random", "random bytes, the whole way"),
]
BRANCHES = re.compile(r"^(b|bl|br|blr|ret|cbn?z|tbn?z|b\.\w+)$")


def traced(binary, work, loop, path, size, ranges):
    """The instructions the loop ran on `size` bytes of `path`, and how many bytes it took."""
    log = os.path.join(work, "trace.log")
    spans = ",".join(f"0x{low:x}+0x{length:x}" for low, length in ranges)
    out = subprocess.run(["qemu-aarch64", "-d", "exec,nochain", "-dfilter", spans, "-D", log,
                          binary, loop, path, str(size)], capture_output=True, text=True, check=True)
    with open(log) as f:
        starts = [int(m.group(1), 16) for m in re.finditer(r"\[[0-9a-f]+/([0-9a-f]+)/", f.read())]
    return starts, int(out.stdout.strip())


def text_estimates(args, work):
    if not shutil.which("qemu-aarch64"):
        print("(no estimate of the text machine's NEON level: it needs qemu-aarch64, package qemu-user)")
        return
    binary = os.path.join(work, "text_loops")
    subprocess.run([args.cxx, "-std=c++20", "-O2", "-static", "-DTIDY_TEXT_LOOPS_MAIN", "-I",
                    os.path.join(ROOT, "src"), os.path.join(ROOT, "bench", "arm64_text_loops.cpp"),
                    "-o", binary], check=True)
    objdump = args.cxx[:-3] + "objdump" if args.cxx.endswith("g++") else "objdump"
    code = {}
    for line in subprocess.run([objdump, "-d", "--no-show-raw-insn", binary], capture_output=True,
                               text=True, check=True).stdout.splitlines():
        m = re.match(r"^\s+([0-9a-f]+):\s+(\S+)\s*(.*)$", line)
        if m:
            # Branch targets as objdump gives them are addresses: a label for llvm-mca.
            operands = re.sub(r"\b[0-9a-f]+ <[^>]*>", "target", m.group(3))
            code[int(m.group(1), 16)] = (m.group(2), operands)
    addresses = sorted(code)
    index = {a: i for i, a in enumerate(addresses)}
    nm = args.cxx[:-3] + "nm" if args.cxx.endswith("g++") else "nm"
    ranges = []
    for line in subprocess.run([nm, "-S", binary], capture_output=True, text=True, check=True).stdout.splitlines():
        parts = line.split()
        if len(parts) == 4 and parts[2] in "tTwW" and ("Text16" in parts[3] or "CleanNeon" in parts[3]
                                                       or parts[3].startswith("text_")):
            ranges.append((int(parts[0], 16), int(parts[1], 16)))
    inputs = os.path.join(work, "inputs")
    os.makedirs(inputs, exist_ok=True)
    subprocess.run([sys.executable, os.path.join(ROOT, "bench", "text_inputs.py"), inputs, str(1 << 20)],
                   check=True)
    size = 8192
    print(f"NEON level of the text machine (-lines -utf8 -esc), traced on {size} bytes of each "
          "input, cycles per 16 bytes:")
    print(f"  {'loop, input':44} {'bytes':>6} {'instr.':>7} " + " ".join(f"{cpu:>12}" for cpu in CPUS))
    for loop, kind, what in TEXT_LOOPS:
        starts, took = traced(binary, work, loop, os.path.join(inputs, kind), size, ranges)
        body = []
        for n, start in enumerate(starts):
            following = starts[n + 1] if n + 1 < len(starts) else None
            i = index.get(start)
            while i is not None and i < len(addresses):
                op, operands = code[addresses[i]]
                body.append(f"{op} {operands}".strip())
                i += 1
                if BRANCHES.match(op) or (i < len(addresses) and addresses[i] == following):
                    break
        mca_in = os.path.join(work, "trace.s")
        with open(mca_in, "w") as f:
            f.write("\n".join(body) + "\n")
        figures = []
        for cpu in CPUS:
            out = subprocess.run([args.mca, "-mtriple=aarch64", f"-mcpu={cpu}", "-iterations=1", mca_in],
                                 capture_output=True, text=True, check=True).stdout
            figures.append(int(re.search(r"Total Cycles:\s+(\d+)", out).group(1)) * 16 / took)
        print(f"  {what:44} {took:>6} {len(body):>7} " + " ".join(f"{c:>12.2f}" for c in figures))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cxx", default=shutil.which("aarch64-linux-gnu-g++"))
    parser.add_argument("--mca", default=newest_mca())
    args = parser.parse_args()
    if not args.cxx or not args.mca:
        print("(no ARM64 estimate: it needs aarch64-linux-gnu-g++, package g++-aarch64-linux-gnu, "
              "and llvm-mca, package llvm)")
        return 0
    with tempfile.TemporaryDirectory() as work:
        asm_path = os.path.join(work, "loops.s")
        subprocess.run([args.cxx, "-std=c++20", "-O2", "-I", os.path.join(ROOT, "src"), "-S",
                        os.path.join(ROOT, "bench", "arm64_loops.cpp"), "-o", asm_path], check=True)
        with open(asm_path) as f:
            funcs = functions(f.read())
    version = subprocess.run([args.mca, "--version"], capture_output=True, text=True).stdout
    version = re.search(r"LLVM version ([\d.]+)", version)
    compiler = subprocess.run([args.cxx, "-dumpversion"], capture_output=True, text=True).stdout
    print(f"ARM64 loops at -O2 ({os.path.basename(args.cxx)} {compiler.strip()}), "
          f"llvm-mca {version.group(1) if version else '?'}, cycles per 16 bytes:")
    print(f"  {'kernel':40} {'bytes/pass':>10} {'instr.':>7} " +
          " ".join(f"{cpu:>12}" for cpu in CPUS))
    fallback = False
    for name, what in LOOPS:
        body = main_loop(funcs, name)
        per_pass = sum(map(stored_bytes, body))
        if not per_pass:
            print(f"  {what:40} (loop not found)")
            continue
        figures = [cycles(args.mca, cpu, body) * 16 / per_pass for cpu in CPUS]
        if name == "neon_one_byte":
            fallback = cycles(args.mca, "cortex-a57", body) * 16 / per_pass == figures[0]
        print(f"  {what:40} {per_pass:>10} {len(body):>7} " +
              " ".join(f"{c:>12.2f}" for c in figures))
    if fallback:
        # Seen with llvm-mca 14 and 16: the store and tbl costs of the
        # Cortex-A57 model make the N1 column much higher than it is.
        print("  (this llvm-mca has no Neoverse N1 model of its own: its figures are the Cortex-A57 "
              "model's; llvm-mca 19, package llvm-19, has one)")
    with tempfile.TemporaryDirectory() as work:
        text_estimates(args, work)
    return 0


if __name__ == "__main__":
    sys.exit(main())
