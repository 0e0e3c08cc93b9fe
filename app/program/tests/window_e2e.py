#!/usr/bin/python3
"""The real program in a real window: started with a fresh HOME and TMPDIR on the display that
xvfb-run gives, looked at through screenshots, and clicked like a user would. A stub xdg-open on
PATH records the address the help view opens.

Usage: window_e2e.py PROGRAM OUTPUT_DIR (the screenshots are left there)."""
import os
import subprocess
import sys
import tempfile
import time
from pathlib import Path

from PIL import Image

TITLE = "Veltrasko Ambrelin"
HELP_ADDRESS = ("https://support.microsoft.com/en-us/outlook/"
                "make-outlook-the-default-program-for-email-contacts-and-calendar")
ORANGE = (255, 83, 30)       # the program icon
INK = (25, 25, 25)           # text and the primary buttons
PAPER = (245, 242, 236)
HELP_ACTIVE = (233, 228, 220)  # the help button's fill while the help view shows
DARK_ACCENT = (181, 47, 11)  # the guide buttons' text


def near(pixel, colour, tolerance=12):
    return all(abs(a - b) <= tolerance for a, b in zip(pixel[:3], colour))


def wait_for(what, probe, timeout=30.0):
    """Polls until probe() gives something true; fails the test after the timeout."""
    deadline = time.monotonic() + timeout
    while True:
        result = probe()
        if result:
            return result
        if time.monotonic() > deadline:
            sys.exit(f"FAIL: timed out waiting for {what}")
        time.sleep(0.25)


def stop(process):
    """Ends the program as a session's end would, and waits for it."""
    process.terminate()
    try:
        process.wait(timeout=10)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def run(*args, timeout=15):
    return subprocess.run(args, capture_output=True, text=True, timeout=timeout)


def find_window():
    found = run("xdotool", "search", "--name", f"^{TITLE}$")
    ids = found.stdout.split()
    return ids[0] if ids else None


def geometry(window):
    shell = run("xdotool", "getwindowgeometry", "--shell", window).stdout
    values = dict(line.split("=", 1) for line in shell.split())
    return int(values["WIDTH"]), int(values["HEIGHT"])


def window_properties(window):
    """What a window manager reads of the window: title, size limits, functions, icon."""
    names = ("WM_NAME", "WM_NORMAL_HINTS", "_MOTIF_WM_HINTS", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE")
    text = run("xprop", "-id", window, "-notype", *names).stdout
    icon = run("xprop", "-id", window, "_NET_WM_ICON").stdout
    return text, icon.splitlines()[0] if icon else ""


def screenshot(window, path):
    if run("import", "-window", window, str(path)).returncode != 0:
        return None
    return Image.open(path).convert("RGB")


def click(window, x, y):
    run("xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1")


def any_pixel(image, box, colour, tolerance=12):
    x0, y0, x1, y1 = box
    return any(near(image.getpixel((x, y)), colour, tolerance) for y in range(y0, y1) for x in range(x0, x1))


def home_view_shown(image, width):
    # The hero icon's orange frame, centred 48px under the 64px top bar; the heading's dark
    # text under the eyebrow; the paper below.
    icon_left = (width - 104) // 2
    return (near(image.getpixel((width // 2, 64 + 48 + 6)), ORANGE, 16)
            and near(image.getpixel((icon_left + 6, 64 + 48 + 52)), ORANGE, 16)
            and any_pixel(image, (width // 2 - 90, 255, width // 2 + 90, 305), INK, 20)
            and near(image.getpixel((8, 610)), PAPER, 10))


def help_view_shown(image, width):
    return (near(image.getpixel((width - 30, 32)), HELP_ACTIVE, 6)
            and not near(image.getpixel((width // 2, 64 + 48 + 6)), ORANGE, 16)
            and any_pixel(image, (24, 150, 300, 230), INK, 20))


def done_button_top(image, width):
    """The first row from the top whose middle is the ink fill of the full-width Done button."""
    for y in range(64, image.height):
        if all(near(image.getpixel((x, y)), INK, 4) for x in range(60, width - 60, 20)):
            return y
    return None


def settled_at_done(window, width, path):
    """A screenshot with the Done button in it, taken once the view stopped moving."""
    first = screenshot(window, path)
    time.sleep(0.2)
    second = screenshot(window, path)
    if first and second and first.tobytes() == second.tobytes() and done_button_top(second, width):
        return second
    return None


def guide_above(image, width, done_top):
    """The centre of the dark accent text just above the Done button: card 3's guide button."""
    points = [(x, y) for y in range(max(64, done_top - 90), done_top) for x in range(24, width - 24)
              if near(image.getpixel((x, y)), DARK_ACCENT, 40)]
    if not points:
        return None
    ys = [y for _, y in points]
    bottom = max(ys)
    row = [(x, y) for x, y in points if y > bottom - 14]
    xs = [x for x, _ in row]
    return (min(xs) + max(xs)) // 2, (min(y for _, y in row) + bottom) // 2


def main():
    program, out_dir = Path(sys.argv[1]), Path(sys.argv[2])
    out_dir.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory(prefix="ambrelin-e2e-") as tmp:
        tmp = Path(tmp)
        for folder in ("home", "tmp", "bin", "run"):
            (tmp / folder).mkdir(mode=0o700)
        opened = tmp / "xdg-open.log"
        stub = tmp / "bin" / "xdg-open"
        stub.write_text(f'#!/bin/sh\nprintf "%s\\n" "$*" >> "{opened}"\n')
        stub.chmod(0o755)
        env = {k: v for k, v in os.environ.items() if not k.startswith("XDG_")}
        env.update(HOME=str(tmp / "home"), TMPDIR=str(tmp / "tmp"), XDG_RUNTIME_DIR=str(tmp / "run"),
                   PATH=f"{tmp / 'bin'}:{os.environ['PATH']}", NO_AT_BRIDGE="1")
        log = open(out_dir / "program.log", "w")
        app = subprocess.Popen([str(program)], env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            window = wait_for("the window", find_window)
            width, height = geometry(window)
            assert (width, height) == (440, 620), f"inner size {width}x{height}"
            properties, icon = window_properties(window)
            expected = [
                f'WM_NAME = "{TITLE}"',
                "program specified minimum size: 340 by 460",
                # Motif hints: every function and decoration but maximize.
                "_MOTIF_WM_HINTS = 0x3, 0x11, 0x41",
                "_NET_WM_WINDOW_TYPE = _NET_WM_WINDOW_TYPE_NORMAL",
            ]
            for line in expected:
                assert line in properties, f"{line!r} not in\n{properties}"
            assert "maximum size" not in properties, properties
            assert "SKIP_TASKBAR" not in properties, properties
            assert "Icon (32 x 32)" in icon, icon

            home = wait_for("the home view",
                            lambda: (lambda i: i if i and home_view_shown(i, width) else None)(
                                screenshot(window, out_dir / "home.png")))
            print("home view rendered:", home.size)

            # The help button sits at the right end of the top bar.
            click(window, width - 62, 32)
            wait_for("the help view",
                     lambda: (lambda i: i if i and help_view_shown(i, width) else None)(
                         screenshot(window, out_dir / "help.png")))
            print("help view shown")

            # Down to the end of the help view, where card 3's guide button lies above Done.
            run("xdotool", "mousemove", "--window", window, str(width // 2), str(height // 2))
            run("xdotool", "click", "--repeat", "20", "--delay", "30", "5")
            shot = wait_for("the scrolling to settle at the Done button",
                            lambda: settled_at_done(window, width, out_dir / "help-end.png"))
            guide = guide_above(shot, width, done_button_top(shot, width))
            assert guide, "no guide button above Done"
            click(window, *guide)
            lines = wait_for("xdg-open to be called",
                             lambda: opened.exists() and opened.read_text().splitlines())
            assert lines == [HELP_ADDRESS], f"xdg-open was given {lines}"
            print("help address opened:", lines[0])
            assert app.poll() is None, "the program ended"
        finally:
            stop(app)
            log.close()


if __name__ == "__main__":
    main()
