#!/usr/bin/python3
"""Later starts against a running instance, timed from exec to exit, beside a minimal client of
our own that sends the same message to the same endpoint; then a 16 MiB PDF sent as chunked
print links, one later start per chunk; then the objects a later start loads.

The instance runs in a sandbox of its own folders (HOME, TMPDIR, XDG folders) on a virtual
display, with a stub lp on PATH that keeps a copy of what it is asked to print. The bridge takes
the fixed port 19842, so nothing else may hold it meanwhile.

Usage: app/bench/later_start_bench.py [BUILD_FOLDER]   (default build/release)"""
import base64
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.parse
from pathlib import Path

RUNS = 100
CHUNK = 24_000
DOCUMENT = 16 << 20
IDENTIFIER = "com.veltrasko.ambrelin"
LP = """#!/bin/sh
# lp -- FILE: keep a copy, as a printer queue would take it.
cp "$2" "{printed}/$(basename "$2").$$"
mv "{printed}/$(basename "$2").$$" "{printed}/$(basename "$2")"
"""


def timed(argv, env):
    start = time.perf_counter_ns()
    subprocess.run(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
    return (time.perf_counter_ns() - start) / 1e6


def wait_for(what, ready, seconds=30):
    until = time.monotonic() + seconds
    while time.monotonic() < until:
        if ready():
            return
        time.sleep(0.05)
    sys.exit(f"gave up waiting for {what}")


def main():
    if not os.environ.get("DISPLAY"):
        os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1024x768x24", sys.executable, *sys.argv])
    build = Path(sys.argv[1] if len(sys.argv) > 1 else "build/release").resolve()
    program, client = build / "veltrasko-ambrelin", build / "later_start_client"
    root = Path(tempfile.mkdtemp(prefix="ambrelin-later-"))
    try:
        env = dict(os.environ)
        for name in ("HOME", "TMPDIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"):
            (root / name).mkdir(mode=0o700)
            env[name] = str(root / name)
        (root / "bin").mkdir()
        (root / "printed").mkdir()
        (root / "bin" / "lp").write_text(LP.format(printed=root / "printed"))
        (root / "bin" / "lp").chmod(0o755)
        env["PATH"] = f"{root / 'bin'}:{env['PATH']}"
        socket = root / "XDG_RUNTIME_DIR" / f"{IDENTIFIER}-siw"

        instance = subprocess.Popen([program], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            wait_for("the running instance", socket.exists)
            time.sleep(1)  # let the window settle

            link = "vsk-ambrelin://print/print-pdf?file_name=none.txt&file_data=QQ%3D%3D"
            message = "|".join([os.getcwd(), str(program), link])
            ours, minimal = [], []
            for _ in range(RUNS):  # interleaved, so that both meet the same machine
                ours.append(timed([program, link], env))
                minimal.append(timed([client, socket, message], env))
            ours_median, minimal_median = statistics.median(ours), statistics.median(minimal)
            print(f"later start, median of {RUNS}: {ours_median:.2f} ms (p90 {sorted(ours)[RUNS * 9 // 10]:.2f})")
            print(f"minimal client, median of {RUNS}: {minimal_median:.2f} ms "
                  f"(p90 {sorted(minimal)[RUNS * 9 // 10]:.2f})")
            print(f"ratio: {ours_median / minimal_median:.2f}x")

            document = b"%PDF-1.4\n" + os.urandom(DOCUMENT - 9)
            text = base64.b64encode(document).decode()
            chunks = [text[i:i + CHUNK] for i in range(0, len(text), CHUNK)]
            base = f"vsk-ambrelin://print/print-pdf-chunk?transfer_id=bench&total_chunks={len(chunks)}&file_name=big.pdf"
            start = time.perf_counter()
            for index, chunk in enumerate(chunks):
                data = urllib.parse.quote(chunk, safe="/")
                subprocess.run([program, f"{base}&chunk_index={index}&chunk_data={data}"], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
            printed = root / "printed" / "big.pdf"
            wait_for("the print", printed.exists, 120)
            total = time.perf_counter() - start
            print(f"16 MiB PDF in {len(chunks)} chunk links: {total:.2f} s, {total / len(chunks) * 1000:.2f} ms a chunk")
            print("printed file equals the sent one:", printed.read_bytes() == document)

            trace = subprocess.run([program, link], env=dict(env, LD_DEBUG="files"), capture_output=True, text=True)
            loaded = sorted({line.split("file=")[1].split()[0] for line in trace.stderr.splitlines()
                             if "file=" in line and "[0];" in line and "generating link map" in line})
            gui = [name for name in loaded if any(k in name for k in ("gtk", "gdk", "webkit", "javascriptcore"))]
            print(f"objects a later start loads: {len(loaded)}; GTK or WebKit among them: {', '.join(gui) or 'none'}")
        finally:
            instance.terminate()
            instance.wait(10)
    finally:
        shutil.rmtree(root, ignore_errors=True)


if __name__ == "__main__":
    main()
