"""The program as a user installs it: `cmake --install` into a per-user prefix (as the run
command does, ~/.local), then the installed program is started, updated from the stand-in
backend with a package made by the release script, and set to start at login; all driven from
outside. The Debian package is checked by scripts/test-deb.sh.
"""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "harness"))

from larkscrib_e2e import (  # noqa: E402
    Desktop, UpdateFeed, check, default_settings, eventually, main, run)
from pages_driver import open_update_window  # noqa: E402

SOURCE = Path(__file__).resolve().parents[3]


def install(prefix):
    """Installs the build under test into `prefix`, as the run command does."""
    done = subprocess.run(["cmake", "--install", os.environ["LARKSCRIB_BUILD"], "--prefix",
                           str(prefix)], capture_output=True, text=True, timeout=600)
    check(done.returncode == 0, f"cmake --install failed: {done.stderr}")
    return prefix / "lib" / "larkscrib" / "larkscrib"


def work_folder(name):
    return Path(tempfile.mkdtemp(prefix=f"e2e-{name}-", dir=os.environ["HL_RUN"]))


def png_size(path):
    header = path.read_bytes()[:24]
    check(header[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is no PNG")
    return struct.unpack(">II", header[16:24])


def desktop_entry(path):
    return dict(line.split("=", 1) for line in path.read_text().splitlines() if "=" in line)


def case_layout():
    """What `cmake --install` lays out, in a prefix whose path needs quoting in an Exec line."""
    folder = work_folder("layout")
    try:
        prefix = folder / "a home" / ".local"
        program = install(prefix)
        check(program.is_file() and os.access(program, os.X_OK), "no installed program")
        check((program.parent / "liblarkscrib_web_engine.so").is_file(), "no web engine module")
        launcher = prefix / "bin" / "larkscrib"
        check(launcher.is_symlink() and os.readlink(launcher) == "../lib/larkscrib/larkscrib",
              f"bin/larkscrib is not the link to the program: {launcher}")
        entry_file = prefix / "share" / "applications" / "app.larkscrib.LarkScrib.desktop"
        entry = desktop_entry(entry_file)
        check(entry["Exec"] == f'"{launcher}"', f"the menu entry's Exec: {entry['Exec']}")
        for key, value in (("Name", "LarkScrib"), ("Icon", "app.larkscrib.LarkScrib"),
                           ("Type", "Application")):
            check(entry.get(key) == value, f"the menu entry's {key}: {entry.get(key)}")
        check(entry.get("Comment") and "Utility;" in entry.get("Categories", ""),
              f"the menu entry's comment and categories: {entry}")
        run("desktop-file-validate", str(entry_file))
        metainfo = prefix / "share" / "metainfo" / "app.larkscrib.LarkScrib.metainfo.xml"
        run("appstreamcli", "validate", "--no-net", "--pedantic", str(metainfo))
        icons = prefix / "share" / "icons" / "hicolor"
        check((icons / "scalable" / "apps" / "app.larkscrib.LarkScrib.svg").is_file(), "no SVG icon")
        for size in (16, 24, 32, 48, 64, 128, 256):
            png = icons / f"{size}x{size}" / "apps" / "app.larkscrib.LarkScrib.png"
            check(png_size(png) == (size, size), f"{png} is {png_size(png)}")
        shutil.rmtree(folder)
    except BaseException:
        print(f"kept: {folder}", flush=True)
        raise


def case_update_restart():
    """The per-user installed program finds the update that the release script published,
    installs it from its update window and restarts into it."""
    folder = work_folder("update-restart")
    releases = folder / "releases"
    done = subprocess.run(
        ["bash", str(SOURCE / "scripts" / "make-release.sh"), "--key",
         str(Path(os.environ["LARKSCRIB_UPDATE_KEYS"]) / "minisign.key"),
         os.environ["LARKSCRIB_BUILD"], str(releases), "0.3.0"],
        capture_output=True, text=True, timeout=600)
    check(done.returncode == 0, f"make-release.sh failed: {done.stdout}{done.stderr}")
    program = install(folder / ".local")
    # Only in the installed version: the update replaces the program's folder whole.
    (program.parent / "only-in-0.2.9").write_text("old")
    old_inode = program.stat().st_ino
    os.environ["LARKSCRIB_PROGRAM"] = str(folder / ".local" / "bin" / "larkscrib")
    feed = UpdateFeed(releases)
    try:
        with Desktop("update_restart", accessibility=True) as desktop:
            page = open_update_window(desktop)
            page.press("push button", "Install & Restart", 60)
            desktop.log.wait(r"update installed, restarting\.\.\.", 120)
            desktop.log.wait(r"starting " + re.escape(str(program)))
            # The new program is up once its own start-up check, 10 s after its start, has run.
            desktop.log.wait(r"update available: v0\.3\.0", 60)
            eventually(desktop.tray.registered, what="the new program's tray item")
            check(desktop.program.running(), "the program did not restart")
            exe = os.readlink(f"/proc/{desktop.program.pid}/exe")
            check(exe == str(program), f"the restarted process runs {exe}")
            check(program.stat().st_ino != old_inode, "the program file was not replaced")
            check(not (program.parent / "only-in-0.2.9").exists(),
                  "the program's folder is not the package's")
        shutil.rmtree(folder)
    finally:
        feed.stop()


def case_launch_at_login():
    """Launch at login starts the installed program, not a copy in a build folder."""
    folder = work_folder("launch-at-login")
    program = install(folder / ".local")
    os.environ["LARKSCRIB_PROGRAM"] = str(folder / ".local" / "bin" / "larkscrib")
    with Desktop("launch_at_login", settings=default_settings(launch_at_login=True)) as desktop:
        entry_file = desktop.program.config / "autostart" / "larkscrib.desktop"
        eventually(entry_file.exists, what="the autostart entry")
        entry = desktop_entry(entry_file)
        check(entry["Exec"] == f'"{program}"', f"the autostart entry's Exec: {entry['Exec']}")
        run("desktop-file-validate", str(entry_file))
    shutil.rmtree(folder)


def case_run_without_session():
    """The run command, started outside a graphical session, says what it needs before it
    installs or builds anything. It runs from a copy of the scripts, so that nothing it might
    still do could reach this tree."""
    folder = work_folder("run-without-session")
    for part in ("scripts", "deps"):
        shutil.copytree(SOURCE / part, folder / part)
    env = {"PATH": os.environ["PATH"], "HOME": str(folder / "home")}
    for display in ("", ":4242"):  # unset, and naming no X server
        if display:
            env["DISPLAY"] = display
        done = subprocess.run(["bash", str(folder / "scripts" / "run.sh")], env=env,
                              capture_output=True, text=True, timeout=60)
        check(done.returncode == 1, f"run.sh ended with {done.returncode}: {done.stderr}")
        check("needs a graphical session" in done.stderr and "Nothing was installed" in done.stderr,
              f"run.sh said: {done.stdout}{done.stderr}")
        check("install-deps" not in done.stdout + done.stderr, "run.sh went on to install")
        check(not (folder / "build-app").exists(), "run.sh went on to build")
    shutil.rmtree(folder)


if __name__ == "__main__":
    main()
