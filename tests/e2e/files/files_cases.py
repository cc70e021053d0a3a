"""What the built program leaves on disk, checked from outside: a store file that it cannot read
is kept beside it before anything replaces it, and every file and folder that the program or its
web processes make is readable and writable by the user alone.
"""

import os
import re
import stat
import sys
from datetime import datetime, timezone
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "harness"))
sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "pages"))

from larkscrib_e2e import (  # noqa: E402
    READY, Desktop, check, dictate, eventually, main, toplevels)
from pages_cases import UpdateFeed, releases_folder  # noqa: E402
from pages_driver import (  # noqa: E402
    HISTORY, ONBOARDING, SETTINGS, Page, open_from_tray, open_update_window, stored_settings)

# A settings file cut short in the middle of its record.
DAMAGED = b'{"app_settings": {"language": "de", "max_history_entries": 777, "onboarding_comp'


def case_damaged_settings():
    # Far ahead of UTC: a stamp in local time would show the next day for most of the day.
    zone = os.environ.get("TZ")
    os.environ["TZ"] = "Pacific/Kiritimati"
    try:
        expect_damaged_settings_kept()
    finally:
        if zone is None:
            os.environ.pop("TZ")
        else:
            os.environ["TZ"] = zone


def expect_damaged_settings_kept():
    before = datetime.now(timezone.utc).replace(microsecond=0)
    with Desktop("damaged-settings", first_run=True,
                 files={"settings.json": DAMAGED}) as desktop:
        data = desktop.program.data
        match = desktop.log.wait(
            r" WARN store file (\S+) holds no readable store: kept it as (\S+);")
        after = datetime.now(timezone.utc)
        check(match.group(1) == str(data / "settings.json"), f"warned about {match.group(1)}")
        kept = Path(match.group(2))
        check(kept.parent == data, f"kept outside the data folder: {kept}")
        name = re.fullmatch(r"settings\.json\.unreadable-(\d{8}T\d{6}Z)", kept.name)
        check(name, f"kept as {kept.name}")
        stamp = datetime.strptime(name.group(1), "%Y%m%dT%H%M%SZ").replace(tzinfo=timezone.utc)
        check(before <= stamp <= after, f"stamped {stamp}, not UTC between {before} and {after}")
        check(kept.read_bytes() == DAMAGED, "the copy differs from the damaged file")
        check(stat.S_IMODE(kept.lstat().st_mode) == 0o600,
              f"the copy has mode {stat.S_IMODE(kept.lstat().st_mode):o}")
        # The program starts as on a first run, and the file waits for a save to replace it.
        eventually(lambda: any(w[1] == ONBOARDING for w in toplevels()),
                   what="the onboarding window")
        check(desktop.program.running() and desktop.tray.status() == READY, "not started")
        check((data / "settings.json").read_bytes() == DAMAGED, "the damaged file was changed")


PROFILE = ("config", "data", "state", "cache", "runtime")


def open_to_others(folder, exempt=()):
    """Every file or folder under `folder` (itself included) that group or others may read,
    write or enter, as 'mode path'; links carry no rights of their own and are skipped."""
    found, walked = [], 0
    for root, _, files in os.walk(folder):  # every folder is a root once
        for path in [Path(root)] + [Path(root) / name for name in files]:
            walked += 1
            mode = path.lstat().st_mode
            if stat.S_ISLNK(mode) or (stat.S_ISSOCK(mode) and path in exempt):
                continue
            if mode & 0o077:
                found.append(f"{stat.S_IMODE(mode):04o} {path.relative_to(folder.parent)}")
    print(f"{folder.name}: {walked} files and folders", flush=True)
    return found


def accessibility_socket(program):
    """The accessibility bridge's socket of the program, which libdbus opens to everyone on
    purpose. As root (which the harness's namespace makes the program) the bridge puts it in
    the runtime folder itself, which is the user's alone; as any other user, in a private
    folder of its own. Nothing else of the profile may be open."""
    runtime = program.runtime
    check(stat.S_IMODE(runtime.stat().st_mode) == 0o700, "the runtime folder is open")
    return runtime / f"at-spi2-socket-{program.pid}"


def case_private_profile():
    releases = releases_folder()
    feed = UpdateFeed(releases)
    try:
        with Desktop("private-profile", first_run=True, accessibility=True,
                     backend_args=("--releases", str(releases))) as desktop:
            eventually(Page(desktop, ONBOARDING).window, what="the onboarding window")

            settings = open_from_tray(desktop, "Settings", SETTINGS)
            settings.press("toggle button", "Notifications")
            eventually(lambda: stored_settings(desktop), what="the settings saved")
            history = open_from_tray(desktop, "History", HISTORY)
            history.press("check box", "Save history")  # off on a first run
            history.wait_text("No transcriptions yet")
            update = open_update_window(desktop)
            update.control("push button", "Install & Restart", 60)

            # No hotkey before onboarding ends: the tray starts and stops the dictation.
            dictate(desktop, "good morning everyone",
                    start=lambda: desktop.tray.click("Start Recording"),
                    stop=lambda: desktop.tray.click("Stop Recording"))
            check(desktop.indicator(), "the indicator window never opened")
            history.wait_text("morning")
            check((desktop.program.data / "secrets.json").exists(), "no device id stored")
            check((desktop.folder / "data" / "larkscrib").is_dir(), "the web engine kept nothing")

            desktop.program.stop()  # what the program leaves behind, logs flushed
            exempt = {accessibility_socket(desktop.program)}
            offenders = [o for name in PROFILE
                         for o in open_to_others(desktop.folder / name, exempt)]
            check(not offenders, "open to group or others:\n  " + "\n  ".join(offenders))
    finally:
        feed.stop()


if __name__ == "__main__":
    main()
