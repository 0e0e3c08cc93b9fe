#!/usr/bin/python3
"""The Windows program under Wine, one scenario per run, inside scripts/wine-run (a fresh prefix
and a display of its own): the single instance and its hand-over, printing through a handler
registered in the prefix, the bridge from a client of this machine, the window as X11 sees it.

Usage: windows_e2e.py SCENARIO PROGRAM.exe PLATFORM_WINDOWS_TESTS.exe RECORDER.exe"""
import errno
import socket
import subprocess
import sys
import tempfile
from pathlib import Path

import bridge_answers
from startup_e2e import Starts, close_window, exit_code, health, windows
from window_e2e import run, wait_for, window_properties

IDENTIFIER = "com.veltrasko.ambrelin"


def dos(path):
    """A path of this machine as Wine's drive Z: names it."""
    return "Z:" + str(path).replace("/", "\\")


class Wine(Starts):
    """The prefix of this run: the program's starts, the probe of the Windows layer's tests, and
    handlers registered for file types."""

    def __init__(self, root, program, probe, recorder):
        super().__init__(root, program, launcher=("wine",))
        self.probe_program, self.recorder = probe, recorder

    def probe(self, *args):
        """The Windows layer's test program in one of its child roles; its exit code."""
        return subprocess.run(["wine", str(self.probe_program), "--child", *args], capture_output=True,
                              timeout=60).returncode

    def handler(self, extension, verb):
        """The recorder as the handler of `verb` for files of `extension`; gives its log."""
        log = self.root / f"{extension.strip('.')}-{verb}.log"
        kind = "ambrelin.test" + extension
        command = f'"{dos(self.recorder)}" "{dos(log)}" "%1"'
        for key, data in ((f"HKCR\\{extension}", kind), (f"HKCR\\{kind}\\shell\\{verb}\\command", command)):
            added = run("wine", "reg", "add", key, "/ve", "/d", data, "/f", timeout=60)
            assert added.returncode == 0, added.stderr
        return log


def lines(log):
    return log.read_text().splitlines() if log.exists() else []


def started_instance(wine, *args):
    first = wine.start(*args)
    wait_for("the window", lambda: windows(), timeout=60)
    wait_for("the bridge", health, timeout=60)
    return first


def first_start_and_hand_over(wine):
    first = started_instance(wine)
    # The first start owns the named mutex and the hand-over window: a claim finds the mutex taken,
    # and a message of another kind is answered with 1 by the window.
    assert wine.probe("claim", IDENTIFIER) == 11, "the mutex is not taken"
    assert wine.probe("send", IDENTIFIER, "7", "x") == 1, "no hand-over window answers"

    # No handler prints PDFs in this prefix: the print of the handed-over link is refused.
    link = "vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBERi0%3D|rest"
    later = wine.start(link)
    assert exit_code(later, timeout=60) == 0, wine.output(later)
    assert len(windows()) == 1, "the later start made a window"
    out, err = wine.output(first)
    assert ('Deep link received while running: ["' + dos(wine.program).replace("\\", "\\\\") +
            '", "vsk-ambrelin://print/print-pdf?file_name=a.pdf&file_data=JVBERi0%3D", "rest"]\n') in out, out
    assert ("Error handling deep link: Windows could not print the PDF (ShellExecuteW error 31). Ensure a default "
            "printer and a PDF reader with print support are configured.\n") in err, err
    assert first.poll() is None and health() == "OK"


def hand_over_bytes(wine):
    """What a real later start sends, as a stand-in for the running instance receives it."""
    log, cwd = wine.root / "received", wine.root / "later"
    cwd.mkdir()
    args = ["vsk-ambrelin://print/x?a=1|2", "\u00c5sa"]
    assert wine.probe("stand-in", IDENTIFIER, dos(log), dos(wine.program), dos(cwd), *args) == 0
    identifier, length, data = log.read_bytes().split(b" ", 2)
    expected = "|".join([dos(cwd), dos(wine.program), *args]).encode() + b"\0"
    assert (identifier, data) == (b"1542", expected), (identifier, data)
    assert int(length) == len(expected), length


def hidden_window_holds(wine):
    """Messages of other processes neither end nor swamp the hand-over window: later starts still
    reach the same instance."""
    first = started_instance(wine)
    assert wine.probe("assail", IDENTIFIER) == 0, "the hand-over window took a message meant to end it"
    later = wine.start("vsk-ambrelin://email/none")
    assert exit_code(later, timeout=60) == 0, wine.output(later)
    assert first.poll() is None and len(windows()) == 1
    out, err = wine.output(first)
    assert "Deep link received while running" in out and "Unsupported deep link target: email/none" in err, (out, err)
    assert "Refused a hand-over message of 1048577 bytes" in err, err


def chunked_print(wine):
    log = wine.handler(".pdf", "print")
    first = started_instance(wine)
    base = "vsk-ambrelin://print/print-pdf-chunk?transfer_id=t1&total_chunks=3&file_name=c.pdf"
    for index, data in ((2, "LTE%3D"), (0, "JVBE"), (1, "Ri0x")):
        later = wine.start(f"{base}&chunk_index={index}&chunk_data={data}")
        assert exit_code(later, timeout=60) == 0, wine.output(later)
    printed = wait_for("the print", lambda: lines(log))
    assert len(printed) == 1 and printed[0].endswith("\\c.pdf"), printed
    assert Path(f"{log}.copy").read_bytes() == b"%PDF-1-1"
    out, _ = wine.output(first)
    assert out.count("Deep link received while running") == 3, out
    assert "Chunk 3/3 received for transfer t1" in out, out


def bridge(wine):
    printed, opened = wine.handler(".pdf", "print"), wine.handler(".eml", "open")
    started_instance(wine)
    wrong = bridge_answers.mismatches()
    assert not wrong, "\n".join(wrong)
    assert len(wait_for("the print", lambda: lines(printed))) == 1, lines(printed)
    drafts = wait_for("the draft", lambda: lines(opened))
    assert len(drafts) == 1 and drafts[0].endswith("\\outlook_draft.eml"), drafts
    assert b"ana@example.com" in Path(f"{opened}.copy").read_bytes()
    # Neither a Windows program nor one of this machine can bind the port beside ours, not even
    # asking for address reuse.
    assert wine.probe("bind", "19842") == 1, "a Windows process bound the bridge's port"
    other = socket.socket()
    other.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        other.bind(("127.0.0.1", 19842))
        sys.exit("FAIL: a process of this machine bound the bridge's port")
    except OSError as e:
        assert e.errno == errno.EADDRINUSE, e
    finally:
        other.close()


def window(wine):
    process = started_instance(wine)
    found = windows()
    assert len(found) == 1, found
    text, icon = window_properties(found[0])
    assert 'WM_NAME = "Veltrasko Ambrelin"' in text, text
    # Resizable, not maximizable: the functions and decorations Wine asks the window manager for.
    hints = next(line for line in text.splitlines() if line.startswith("_MOTIF_WM_HINTS"))
    flags, functions, decorations = (int(v, 16) for v in hints.split("=")[1].split(",")[:3])
    assert flags & 3 == 3 and functions & 0x02 and not functions & 0x10 and not decorations & 0x40, hints
    assert icon.startswith("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32):"), icon
    size = run("xwininfo", "-id", found[0]).stdout
    assert "  Width: 440\n" in size and "  Height: 620\n" in size, size
    close_window(found[0])
    assert exit_code(process, timeout=60) == 0, wine.output(process)


def resources(wine):
    """The icon that the registration names ("path,0") and the version information, as the
    system reads them from the program file."""
    assert wine.probe("resources", dos(wine.program)) == 0


def window_at_192_dpi(wine):
    """With the display at twice the usual scale the program draws at it (its manifest says it
    can), so the window's inner size is its record's twice over."""
    added = run("wine", "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t", "REG_DWORD", "/d",
                "192", "/f", timeout=60)
    assert added.returncode == 0, added.stderr
    started_instance(wine)
    found = windows()
    assert len(found) == 1, found
    size = run("xwininfo", "-id", found[0]).stdout
    assert "  Width: 880\n" in size and "  Height: 1240\n" in size, size


SCENARIOS = {f.__name__: f for f in (first_start_and_hand_over, hand_over_bytes, hidden_window_holds, chunked_print,
                                     bridge, window, resources, window_at_192_dpi)}


def main():
    scenario = SCENARIOS[sys.argv[1]]
    program, probe, recorder = (Path(a).resolve() for a in sys.argv[2:5])
    with tempfile.TemporaryDirectory(prefix="ambrelin-windows-") as root:
        wine = Wine(root, program, probe, recorder)
        try:
            scenario(wine)
        finally:
            wine.stop_all()
    print("ok:", scenario.__name__)


if __name__ == "__main__":
    main()
