#!/usr/bin/python3
"""Start-up of the real program on the display that xvfb-run gives: the single instance and its
hand-over, the scheme registration, the bridge, the exit codes. Each scenario gets fresh HOME,
XDG folders and TMPDIR, and stub lp and xdg-open scripts on PATH that record their arguments.

Usage: startup_e2e.py PROGRAM"""
import ctypes
import os
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from pathlib import Path

import bridge_answers
from window_e2e import find_window, run, stop, wait_for

BRIDGE = "http://127.0.0.1:19842/health"
DESKTOP_ID = "com.veltrasko.ambrelin.desktop"
RECORDER = '#!/bin/sh\nprintf "%s\\n" "$@" >> "{log}"\n'


class Starts:
    """The program's starts, each writing into files of its own under root; `launcher` runs the
    program file (as Wine does a Windows one)."""

    def __init__(self, root, program, env=None, launcher=()):
        self.root = Path(root)
        self.program = program
        self.env = env
        self.launcher = list(launcher)
        self.starts = []

    def start(self, *args, program=None):
        out = open(self.root / f"start{len(self.starts)}.out", "w+")
        err = open(self.root / f"start{len(self.starts)}.err", "w+")
        process = subprocess.Popen([*self.launcher, str(program or self.program), *args], env=self.env, stdout=out,
                                   stderr=err)
        self.starts.append((process, out, err))
        return process

    def output(self, process):
        for p, out, err in self.starts:
            if p is process:
                out.flush()
                err.flush()
                return Path(out.name).read_text(errors="replace"), Path(err.name).read_text(errors="replace")
        raise KeyError(process)

    def stop_all(self):
        for process, out, err in self.starts:
            if process.poll() is None:
                stop(process)
            out.close()
            err.close()


class Desktop(Starts):
    """A fresh user: home, XDG folders, temporary folder and the recording stubs."""

    def __init__(self, root, program):
        super().__init__(root, program, dict(os.environ))
        self.bin = self.root / "bin"
        self.bin.mkdir()
        for name in ("lp", "xdg-open"):
            stub = self.bin / name
            stub.write_text(RECORDER.format(log=self.root / f"{name}.log"))
            stub.chmod(0o755)
        for name, sub in (("HOME", "home"), ("TMPDIR", "tmp"), ("XDG_DATA_HOME", "data"),
                          ("XDG_CONFIG_HOME", "config"), ("XDG_RUNTIME_DIR", "run")):
            path = self.root / sub
            path.mkdir(mode=0o700)
            self.env[name] = str(path)
        self.env["PATH"] = f"{self.bin}:{os.environ['PATH']}"

    def path(self, name):
        return Path(self.env[name])

    def recorded(self, name):
        log = self.root / f"{name}.log"
        return log.read_text().splitlines() if log.exists() else []

    def registration(self):
        entry = self.path("XDG_DATA_HOME") / "applications" / DESKTOP_ID
        mimeapps = self.path("XDG_CONFIG_HOME") / "mimeapps.list"
        return (entry.read_text() if entry.exists() else None,
                mimeapps.read_text() if mimeapps.exists() else None)


def close_window(window):
    """What a window manager sends when the close button is clicked: WM_DELETE_WINDOW."""
    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5), ("pad", ctypes.c_long * 12)]
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    display = x11.XOpenDisplay(None)
    event = ClientMessage(type=33, window=int(window), format=32,
                          message_type=x11.XInternAtom(display, b"WM_PROTOCOLS", 0))
    event.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, int(window), 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


def windows():
    found = run("xdotool", "search", "--name", "^Veltrasko Ambrelin$").stdout.split()
    return found


def health():
    request = urllib.request.Request(BRIDGE, headers={"Origin": "http://localhost:4321"})
    try:
        with urllib.request.urlopen(request, timeout=2) as answer:
            return answer.read().decode()
    except OSError:
        return None


def exit_code(process, timeout=30):
    try:
        return process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        sys.exit(f"FAIL: the process {process.args} did not end")


def started_instance(desktop, *args):
    first = desktop.start(*args)
    wait_for("the window", find_window)
    wait_for("the bridge", health)
    return first


def later_start_hands_over(desktop):
    first = started_instance(desktop)
    assert health() == "OK"
    entry, mimeapps = desktop.registration()
    assert entry and f"x-scheme-handler/vsk-ambrelin={DESKTOP_ID}" in mimeapps, mimeapps
    (desktop.path("XDG_CONFIG_HOME") / "mimeapps.list").unlink()  # a later start must not write it

    link = "vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBERi0%3D|rest"
    second = desktop.start(link)
    assert exit_code(second) == 0, desktop.output(second)
    assert len(windows()) == 1, "the later start made a window"
    assert desktop.registration()[1] is None, "the later start wrote the registration"
    out, _ = desktop.output(first)
    assert (f'Deep link received while running: ["{desktop.program}", '
            '"vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBERi0%3D", "rest"]') in out, out
    assert "Deep link handled successfully: Sent '" in out, out
    assert len(desktop.recorded("lp")) == 2, desktop.recorded("lp")  # "--" and the file
    assert first.poll() is None and health() == "OK"


def without_the_endpoint_a_start_runs_on_its_own(desktop):
    first = started_instance(desktop)
    (desktop.path("XDG_RUNTIME_DIR") / "com.veltrasko.ambrelin-siw").unlink()
    (desktop.path("XDG_CONFIG_HOME") / "mimeapps.list").unlink()
    second = desktop.start()
    wait_for("a second window", lambda: len(windows()) == 2)
    wait_for("the second bridge's failure", lambda: "Could not start the local bridge on port 19842: " in desktop.output(second)[1])
    assert "Another Ambrelin process may already be running." in desktop.output(second)[1]
    assert desktop.registration()[1] is not None, "the second instance wrote no registration"
    assert first.poll() is None and second.poll() is None


def a_refused_registration_ends_the_start(desktop):
    (desktop.path("XDG_DATA_HOME") / "applications").write_text("a file where the folder goes")
    process = desktop.start()
    assert exit_code(process) == 101
    _, err = desktop.output(process)
    assert "Failed to setup app: error encountered during setup hook: Not a directory (os error 20)" in err, err
    assert health() is None, "a bridge was started"


def closing_the_window_ends_with_zero_and_moving_rewrites_the_paths(desktop):
    moved = desktop.root / "first place" / "veltrasko-ambrelin"
    moved.parent.mkdir()
    shutil.copy2(desktop.program, moved)
    process = desktop.start(program=moved)
    window = wait_for("the window", find_window)
    wait_for("the bridge", health)
    assert f'Exec="{moved}" %u' in desktop.registration()[0]
    close_window(window)
    assert exit_code(process) == 0
    assert f'Exec="{moved}" %u' in desktop.registration()[0], "the registration is gone"

    again = desktop.root / "second place" / "veltrasko-ambrelin"
    again.parent.mkdir()
    shutil.move(moved, again)
    process = desktop.start(program=again)
    wait_for("the window", find_window)
    wait_for("the bridge", health)
    entry = desktop.registration()[0]
    assert f'Exec="{again}" %u' in entry and f"Icon={again}\n" in entry, entry


def chunked_print_links_through_xdg_open(desktop):
    started_instance(desktop)
    base = "vsk-ambrelin://print/print-pdf-chunk?transfer_id=t1&total_chunks=3&file_name=c.pdf"
    env = dict(desktop.env, PATH=os.environ["PATH"])  # the system's own xdg-open, not the stub
    received = lambda: desktop.output(desktop.starts[0][0])[0].count("Deep link received while running")
    for n, (index, data) in enumerate(((2, "LTE%3D"), (0, "JVBE"), (1, "Ri0x")), start=1):
        opened = subprocess.run(["xdg-open", f"{base}&chunk_index={index}&chunk_data={data}"], env=env,
                                capture_output=True, text=True, timeout=30)
        assert opened.returncode == 0, opened.stderr
        wait_for(f"link {n} handed over", lambda: received() == n)
    lines = wait_for("the print", lambda: desktop.recorded("lp"))
    assert lines[0] == "--" and len(lines) == 2, lines
    assert Path(lines[1]).read_bytes() == b"%PDF-1-1", Path(lines[1]).read_bytes()
    out, _ = desktop.output(desktop.starts[0][0])
    assert out.count("Deep link received while running") == 3, out
    assert "Chunk 3/3 received for transfer t1" in out, out


def the_bridge_answers_as_the_windows_program_does(desktop):
    started_instance(desktop)
    wrong = bridge_answers.mismatches()
    assert not wrong, "\n".join(wrong)
    assert len(desktop.recorded("lp")) == 2, desktop.recorded("lp")  # "--" and the file
    opened = wait_for("the draft", lambda: desktop.recorded("xdg-open"))
    assert opened[-1].endswith("/outlook_draft.eml"), opened


def a_failed_allocation_ends_the_process_at_once(desktop):
    process = started_instance(desktop)
    status = Path(f"/proc/{process.pid}/status").read_text()
    mapped = int(next(line for line in status.splitlines() if line.startswith("VmSize:")).split()[1]) * 1024
    # Room for what the program has now and a little more, not for the file name it is sent,
    # which grows as it comes in.
    resource.prlimit(process.pid, resource.RLIMIT_AS, (mapped + (64 << 20),) * 2)
    resource.prlimit(process.pid, resource.RLIMIT_CORE, (0, 0))
    name = b"a" * (200 << 20)
    with socket.create_connection(("127.0.0.1", 19842)) as client:
        client.sendall(b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:4321\r\n"
                       b'Content-Length: %d\r\n\r\n{"file_name":"' % (len(name) + 16))
        try:
            client.sendall(name)
        except OSError:
            pass  # the process ended while the name came in
        assert exit_code(process) == -signal.SIGABRT, desktop.output(process)
    out, err = desktop.output(process)
    assert "Received request: POST /print" in out, out
    failed = re.fullmatch(r"memory allocation of (\d+) bytes failed", (err.splitlines() or [""])[-1])
    assert failed and int(failed[1]) > 64 << 20, err
    assert "Local bridge request failed" not in err, err


SCENARIOS = [later_start_hands_over, without_the_endpoint_a_start_runs_on_its_own,
             a_refused_registration_ends_the_start,
             closing_the_window_ends_with_zero_and_moving_rewrites_the_paths,
             chunked_print_links_through_xdg_open, the_bridge_answers_as_the_windows_program_does,
             a_failed_allocation_ends_the_process_at_once]


def main():
    program = Path(sys.argv[1]).resolve()
    for scenario in SCENARIOS:
        # The web view's own processes may still write to the profile as the folder goes.
        with tempfile.TemporaryDirectory(prefix="ambrelin-startup-", ignore_cleanup_errors=True) as root:
            desktop = Desktop(root, program)
            try:
                scenario(desktop)
            finally:
                desktop.stop_all()
            wait_for("the bridge port to be free", lambda: health() is None)
        print("ok:", scenario.__name__)


if __name__ == "__main__":
    main()
