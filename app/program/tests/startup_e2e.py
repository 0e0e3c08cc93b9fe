#!/usr/bin/python3
"""Start-up of the real program on the display that xvfb-run gives: the single instance and its
hand-over, the scheme registration, the bridge, the exit codes. Each scenario gets fresh HOME,
XDG folders and TMPDIR, and stub lp and xdg-open scripts on PATH that record their arguments.
Where a scenario needs other users (two side by side, or one who is not root), root runs the
program under uids of their own; without root, or where other users cannot reach the program,
the two-user scenarios are skipped.

Usage: startup_e2e.py PROGRAM"""
import base64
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
        self.others = []  # other users' desktops beside this one, stopped with it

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
        for other in self.others:
            other.stop_all()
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


def stop_instance(process):
    stop(process)
    wait_for("the bridge port to be free", lambda: health() is None)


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
    entry = desktop.path("XDG_DATA_HOME") / "applications" / DESKTOP_ID
    assert (f"Failed to setup app: error encountered during setup hook: Failed to write '{entry}': "
            "Not a directory (os error 20)") in err, err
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

    def mapped():
        status = Path(f"/proc/{process.pid}/status").read_text()
        return int(next(line for line in status.splitlines() if line.startswith("VmSize:")).split()[1]) * 1024

    # The web view maps more while its page settles; a limit set before that ends it early.
    deadline = time.monotonic() + 10
    before = mapped()
    while time.monotonic() < deadline:
        time.sleep(0.5)
        now = mapped()
        if now == before:
            break
        before = now
    # Room for what the program has now and a little more, not for the file name it is sent,
    # which grows as it comes in.
    resource.prlimit(process.pid, resource.RLIMIT_AS, (before + (128 << 20),) * 2)
    resource.prlimit(process.pid, resource.RLIMIT_CORE, (0, 0))
    name = b"a" * (240 << 20)
    with socket.create_connection(("127.0.0.1", 19842)) as client:
        client.sendall(b"POST /print HTTP/1.1\r\nHost: 127.0.0.1\r\nOrigin: http://localhost:4321\r\n"
                       b'Content-Length: %d\r\n\r\n{"file_name":"' % (len(name) + 16))
        try:
            client.sendall(name)
        except OSError:
            pass  # the process ended while the name came in
        assert exit_code(process) == -signal.SIGABRT, desktop.output(process)
    out, err = desktop.output(process)
    failed = re.fullmatch(r"memory allocation of (\d+) bytes failed", (err.splitlines() or [""])[-1])
    assert failed and int(failed[1]) > 64 << 20, err
    assert "Local bridge request failed" not in err, err
    assert "Received request: POST" not in out, out  # its lines come only once the body is whole


def lines_of(text):
    return [line for line in text.splitlines() if line]


def as_user(desktop, uid):
    """Makes the desktop's starts those of another user: its folders become the user's, the
    display's key a copy of the user's own, and every start runs with the user's ids alone."""
    for path in [desktop.root, *desktop.root.rglob("*")]:
        os.lchown(path, uid, uid)
    if "XAUTHORITY" in os.environ:
        key = desktop.path("HOME") / ".Xauthority"
        shutil.copyfile(os.environ["XAUTHORITY"], key)
        os.chown(key, uid, uid)
        desktop.env["XAUTHORITY"] = str(key)
    desktop.launcher = ["setpriv", f"--reuid={uid}", f"--regid={uid}", "--clear-groups", "--"]
    desktop.uid = uid
    return desktop


def no_other_users(desktop):
    """Why the tests cannot start the program as other users, or None when they can."""
    if os.geteuid() != 0:
        return "needs root, to take two users' ids"
    # A build under a folder of root's alone (/root, say) is out of their reach.
    reach = subprocess.run(["setpriv", "--reuid=64001", "--regid=64001", "--clear-groups", "--",
                            "test", "-x", str(desktop.program)])
    if reach.returncode != 0:
        return f"other users cannot run {desktop.program}"
    return None


def other_users(desktop, count):
    """Desktops of `count` users other than the one running the tests, beside each other under the
    scenario's folder; None when the tests cannot start the program as other users."""
    if no_other_users(desktop):
        return None
    desktop.root.chmod(0o711)
    for uid in range(64001, 64001 + count):
        (desktop.root / f"user{uid}").mkdir()
        desktop.others.append(as_user(Desktop(desktop.root / f"user{uid}", desktop.program), uid))
    return desktop.others


def owned_private_folder(path, uid):
    info = path.lstat()
    return info.st_uid == uid and oct(info.st_mode & 0o7777) == oct(0o700) and path.is_dir()


def two_users_and_a_shared_temp(desktop):
    """Ann and Bob, and a temporary folder that all may write to, as /tmp is; None without root."""
    users = other_users(desktop, 2)
    if users is None:
        return None
    shared = desktop.root / "shared-tmp"
    shared.mkdir()
    shared.chmod(0o1777)
    for user in users:
        user.env["TMPDIR"] = str(shared)
    return (*users, shared)


def prints_and_drafts_through_the_bridge():
    status, text = bridge_answers.ask("POST", "/print", bridge_answers.ORIGIN,
                                      {"file_name": "ann.pdf", "pdf_base64": bridge_answers.PDF})
    assert status == 200, text
    status, text = bridge_answers.ask("POST", "/open", bridge_answers.ORIGIN,
                                      {"subject": "S", "body": "B", "file_name": "ann.txt", "pdf_base64": "YW5u",
                                       "to": "x@example.com"})
    assert status == 200, text


def two_users_print_and_draft_side_by_side(desktop):
    found = two_users_and_a_shared_temp(desktop)
    if found is None:
        return no_other_users(desktop)
    ann, bob, shared = found
    del bob.env["XDG_RUNTIME_DIR"]  # his instance's lock and socket go to his temporary folder
    first = started_instance(ann)
    second = bob.start()
    wait_for("bob's window", lambda: len(windows()) == 2)
    wait_for("bob's bridge to find the port taken", lambda: "Could not start the local bridge" in bob.output(second)[1])

    # Ann through the bridge, which is hers; Bob through links that his later starts hand over.
    prints_and_drafts_through_the_bridge()
    for link in ("vsk-ambrelin://print/print-pdf?file_name=bob.pdf&file_data=JVBERi0%3D",
                 "vsk-ambrelin://email/send-email?file_name=bob.txt&file_data=Ym9i&to=y@example.com&subject=S&body=B"):
        later = bob.start(link)
        assert exit_code(later) == 0, bob.output(later)
    out, _ = bob.output(second)
    assert out.count("Deep link handled successfully") == 2, out

    for user, name in ((ann, "ann"), (bob, "bob")):
        uid = user.uid
        own = shared / f"vsk-ambrelin-{uid}"
        assert owned_private_folder(own, uid), f"{own} is not {name}'s alone"
        printed = wait_for(f"{name}'s print", lambda: user.recorded("lp"))[1]
        drafted = wait_for(f"{name}'s draft", lambda: user.recorded("xdg-open"))[-1]
        for path in (Path(printed), Path(drafted)):
            assert path.is_relative_to(own / "vsk-ambrelin") and path.stat().st_uid == uid, (name, path)
    assert not (shared / "vsk-ambrelin").exists()
    assert first.poll() is None and second.poll() is None


def a_folder_planted_by_another_user_blocks_nobody(desktop):
    found = two_users_and_a_shared_temp(desktop)
    if found is None:
        return no_other_users(desktop)
    ann, bob, shared = found
    for name in ("vsk-ambrelin", "vsk-ambrelin-64001"):  # the old shared name and Ann's own
        planted = subprocess.run([*bob.launcher, "mkdir", "-m", "777", str(shared / name)], env=bob.env)
        assert planted.returncode == 0
    started_instance(ann)
    prints_and_drafts_through_the_bridge()
    # Her own name taken, her documents go to her session's runtime folder.
    runtime = ann.path("XDG_RUNTIME_DIR") / "vsk-ambrelin"
    for path in (ann.recorded("lp")[1], wait_for("the draft", lambda: ann.recorded("xdg-open"))[-1]):
        assert Path(path).is_relative_to(runtime), path
    assert not any((shared / "vsk-ambrelin-64001").iterdir()) and not any((shared / "vsk-ambrelin").iterdir())


def a_file_size_limit_is_met_with_errors(desktop):
    process = started_instance(desktop)
    limited = subprocess.run(["prlimit", "--fsize=2097152", "--pid", str(process.pid)])
    assert limited.returncode == 0
    big = base64.b64encode(b"%PDF-" + bytes(4 << 20)).decode()
    status, text = bridge_answers.ask("POST", "/print", bridge_answers.ORIGIN, {"file_name": "big.pdf",
                                                                                "pdf_base64": big})
    assert status == 400 and re.fullmatch(r"Failed to write PDF to '.*/big\.pdf': File too large \(os error 27\)",
                                          text), (status, text)
    status, text = bridge_answers.ask("POST", "/open", bridge_answers.ORIGIN,
                                      {"subject": "S", "body": "B", "file_name": "big.pdf", "pdf_base64": big,
                                       "to": []})
    assert (status, text) == (400, "Failed to write email attachment: File too large (os error 27)"), (status, text)
    left = [path for path in (desktop.path("TMPDIR") / "vsk-ambrelin").rglob("*") if not path.is_dir()]
    assert not left, left
    assert process.poll() is None and health() == "OK"
    status, _ = bridge_answers.ask("POST", "/print", bridge_answers.ORIGIN, {"file_name": "small.pdf",
                                                                            "pdf_base64": bridge_answers.PDF})
    assert status == 200
    stop_instance(process)

    # Below the window module's size, the program cannot even load its window.
    desktop.launcher = ["prlimit", "--fsize=1048576", "--"]
    process = desktop.start()
    assert exit_code(process) == 101
    out, err = desktop.output(process)
    assert re.fullmatch(r"failed to load the window: the module \(\d+ bytes\) cannot be written into memory: "
                        r"File too large \(os error 27\)", err.strip()), err
    assert not out, out


def a_configuration_that_cannot_be_written_is_told_of(desktop):
    """The default-handler list belongs to the user's configuration; the desktop entry is the
    program's own and required."""
    users = other_users(desktop, 1)
    if users is None and os.geteuid() == 0:
        return no_other_users(desktop)  # root writes where the modes say no
    user = users[0] if users else desktop
    config = user.path("XDG_CONFIG_HOME")
    listed = "[Default Applications]\ntext/html=b.desktop\n"
    read_only = user.root / "read-only"
    read_only.mkdir()
    (read_only / "mimeapps.list").write_text(listed)

    def read_only_list():
        (config / "mimeapps.list").write_text(listed)
        (config / "mimeapps.list").chmod(0o444)
        return config / "mimeapps.list"

    def link_into_a_read_only_folder():
        (config / "mimeapps.list").symlink_to("../read-only/mimeapps.list")
        read_only.chmod(0o555)
        return read_only / "mimeapps.list"

    for plant in (read_only_list, link_into_a_read_only_folder):
        (config / "mimeapps.list").unlink(missing_ok=True)
        target = plant()
        if users:
            as_user(user, user.uid)
        process = started_instance(user)
        _, err = user.output(process)
        warning = (f"Failed to set the default handler of vsk-ambrelin links in '{target}': "
                   "Permission denied (os error 13)")
        assert warning in lines_of(err), (plant.__name__, err)
        assert target.read_text() == listed and user.registration()[0], plant.__name__
        stop_instance(process)

    # The link's target not made yet: it is made, and the link stays.
    (config / "mimeapps.list").unlink()
    (config / "mimeapps.list").symlink_to("../dotfiles/mimeapps.list")
    (user.root / "dotfiles").mkdir()
    if users:
        as_user(user, user.uid)
    process = started_instance(user)
    assert (config / "mimeapps.list").is_symlink()
    assert (user.root / "dotfiles" / "mimeapps.list").read_text() == (
        f"[Default Applications]\nx-scheme-handler/vsk-ambrelin={DESKTOP_ID}\n")
    assert "default handler" not in user.output(process)[1]
    stop_instance(process)

    for folder in (user.path("XDG_DATA_HOME"), user.path("XDG_DATA_HOME") / "applications"):
        folder.chmod(0o555)
    process = user.start()
    assert exit_code(process) == 101
    entry = user.path("XDG_DATA_HOME") / "applications" / DESKTOP_ID
    assert lines_of(user.output(process)[1]) == [
        f"Failed to setup app: error encountered during setup hook: Failed to write '{entry}': "
        "Permission denied (os error 13)"], user.output(process)[1]


def an_instance_that_cannot_serve_later_starts_runs_on(desktop):
    (desktop.path("XDG_RUNTIME_DIR") / "com.veltrasko.ambrelin-siw").mkdir()  # a folder in the socket's place
    first = started_instance(desktop)
    _, err = desktop.output(first)
    assert ("Failed to serve later starts, so each runs as an instance of its own: Address already in use "
            "(os error 98)") in lines_of(err), err
    second = desktop.start()
    wait_for("a second window", lambda: len(windows()) == 2)
    assert first.poll() is None and second.poll() is None


SCENARIOS = [later_start_hands_over, without_the_endpoint_a_start_runs_on_its_own,
             a_refused_registration_ends_the_start,
             closing_the_window_ends_with_zero_and_moving_rewrites_the_paths,
             chunked_print_links_through_xdg_open, the_bridge_answers_as_the_windows_program_does,
             a_failed_allocation_ends_the_process_at_once, two_users_print_and_draft_side_by_side,
             a_folder_planted_by_another_user_blocks_nobody, a_file_size_limit_is_met_with_errors,
             a_configuration_that_cannot_be_written_is_told_of, an_instance_that_cannot_serve_later_starts_runs_on]


def main():
    program = Path(sys.argv[1]).resolve()
    for scenario in SCENARIOS:
        # The web view's own processes may still write to the profile as the folder goes.
        with tempfile.TemporaryDirectory(prefix="ambrelin-startup-", ignore_cleanup_errors=True) as root:
            desktop = Desktop(root, program)
            try:
                skipped = scenario(desktop)
            finally:
                desktop.stop_all()
            wait_for("the bridge port to be free", lambda: health() is None)
        print(f"skipped: {scenario.__name__} ({skipped})" if skipped else f"ok: {scenario.__name__}")


if __name__ == "__main__":
    main()
