"""The program's windows with their pages, driven from outside: the tray menu over D-Bus, the
pages read and worked through the accessibility bus, keys through the X server, speech into the
fake microphone; the stored settings and history read from the program's files.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "harness"))

from larkscrib_e2e import (  # noqa: E402
    CANCEL_KEY, MAIN_HOTKEY, READY, RECORDING, Desktop, check,
    UpdateFeed, default_settings, dictate, eventually, main, press, words)
from pages_driver import (  # noqa: E402
    HISTORY, ONBOARDING, SETTINGS, Page, act, open_from_tray, open_update_window, stored_settings,
    text_of)

FIRST_PHRASE = "good morning everyone"
SECOND_PHRASE = "good morning everyone, this sentence keeps the microphone busy for a while"


def case_settings_shown():
    stored = default_settings(language="de", recording_mode="auto_silence",
                              auto_silence_duration_ms=3000, max_recording_duration_secs=300,
                              strict_language=False, launch_at_login=False,
                              completion_notification=False, show_recording_overlay=True)
    with Desktop("settings_shown", stored, accessibility=True) as desktop:
        page = open_from_tray(desktop, "Settings", SETTINGS)
        page.control("slider", "Silence Duration")  # shown in the silence mode only
        check(page.selected_option() == "German", f"language shown: {page.selected_option()}")
        check(page.value("slider", "Max Recording Duration") == 300, "max recording duration")
        check(page.value("slider", "Silence Duration") == 3000, "silence duration")
        shown = {name: page.checked("toggle button", name)
                 for name in ("Strict language", "Launch at Login", "Notifications",
                              "Recording Overlay", "Auto-paste")}
        check(shown == {"Strict language": False, "Launch at Login": False,
                        "Notifications": False, "Recording Overlay": True,
                        "Auto-paste": False}, f"switches shown: {shown}")
        mode = page.wait(lambda n: n.get_role_name() == "radio button" and
                         n.get_name().startswith("Auto-silence"), "the silence mode")
        check(page.checked("radio button", mode.get_name()), "the silence mode is not selected")
        desktop.screen.shot("settings")


def case_settings_saved():
    with Desktop("settings_saved", default_settings(language="de"), accessibility=True) as desktop:
        page = open_from_tray(desktop, "Settings", SETTINGS)
        check(page.checked("toggle button", "Notifications"), "notifications shown off")
        before = stored_settings(desktop)
        store = desktop.program.data / "settings.json"
        clicked = time.time_ns()
        page.press("toggle button", "Notifications")
        saved = eventually(lambda: (stored_settings(desktop) or {}).get(
            "completion_notification") is False and stored_settings(desktop),
            what="the change saved")
        # Saved once the page has waited 500 ms after the change, never before.
        delay = (store.stat().st_mtime_ns - clicked) / 1e9
        check(delay >= 0.45, f"saved {delay:.3f} s after the click")
        check({key: saved[key] for key in before} == {**before, "completion_notification": False},
              f"other settings changed: {before} -> {saved}")
        check(not page.checked("toggle button", "Notifications"), "the switch did not turn off")
        print(f"settings saved {delay:.3f} s after the click", flush=True)


def case_onboarding():
    with Desktop("onboarding", first_run=True, accessibility=True) as desktop:
        check(not (desktop.program.data / "settings.json").exists(), "not a first run")
        page = Page(desktop, ONBOARDING)
        eventually(page.window, what="the onboarding window")
        page.press("push button", "Get Started")
        german = page.wait(lambda n: n.get_role_name() in ("toggle button", "push button") and
                           "German" in n.get_name(), "the German tile")
        act(german)
        page.press("push button", "Continue")
        page.wait_text("Recording Shortcut")
        page.press("push button", "Continue")
        page.wait_text("You're all set!")
        desktop.screen.still_shot("onboarding-done")  # after the step's fade-in
        page.press("push button", "Start using LarkScrib")

        finished = eventually(lambda: (stored_settings(desktop) or {}).get(
            "onboarding_completed") and stored_settings(desktop),
            what="onboarding_completed stored")
        check(finished["language"] == "de", f"language stored: {finished['language']}")
        eventually(lambda: not page.open() and not page.visible_on_screen(),
                   what="the onboarding window closed")
        check(desktop.program.running(), "the program ended with its window")
        check(desktop.tray.registered() and desktop.tray.status() == READY, "no tray")

        # The hotkeys are registered now: the main one starts a recording, Escape cancels it.
        press(MAIN_HOTKEY)
        desktop.wait_status(RECORDING)
        press(CANCEL_KEY)
        desktop.wait_status(READY)


def history_rows(desktop):
    out = subprocess.run(["sqlite3", "-json", str(desktop.program.history_db),
                          "SELECT id, text FROM transcriptions ORDER BY id"],
                         capture_output=True, text=True, check=True).stdout
    return json.loads(out) if out.strip() else []


def dictated(desktop, phrase):
    """Dictates `phrase`; returns the text that the backend recognised."""
    count = len(desktop.backend.transcriptions())
    dictate(desktop, phrase)
    heard = eventually(lambda: desktop.backend.transcriptions()[count:],
                       what="the transcription")[0]
    check(words(heard), f"the backend heard nothing of {phrase!r}")
    return heard


def case_history():
    with Desktop("history", default_settings(history_enabled=True),
                 accessibility=True) as desktop:
        page = open_from_tray(desktop, "History", HISTORY)
        page.wait_text("No transcriptions yet")

        first = dictated(desktop, FIRST_PHRASE)
        page.wait_text(first)
        page.wait_no_text("No transcriptions yet")
        second = dictated(desktop, SECOND_PHRASE)
        page.wait_text(second)
        eventually(lambda: len(page.controls("push button", "Delete")) == 2,
                   what="two cards")
        desktop.screen.shot("history-two")

        # Cards are newest first: the first Delete removes the second dictation.
        act(page.controls("push button", "Delete")[0])
        eventually(lambda: len(page.controls("push button", "Delete")) == 1,
                   what="one card left")
        check(page.find(lambda n: text_of(n) == second) is None, "the deleted card still shows")
        check(page.find(lambda n: text_of(n) == first) is not None, "the other card went too")
        rows = history_rows(desktop)
        check([r["text"] for r in rows] == [first], f"history.db after the delete: {rows}")

        page.press("push button", "Clear all")
        page.wait_text("No transcriptions yet")
        check(history_rows(desktop) == [], f"history.db after clearing: {history_rows(desktop)}")
        desktop.screen.shot("history-cleared")


RELEASE = {
    "version": "0.3.0",
    "pub_date": "2026-12-01",
    "notes": "Highlights:\n- Added: release notes in the update window\n- Fixed: a stuck tray icon",
}


def releases_folder():
    folder = Path(tempfile.mkdtemp(prefix="e2e-releases-", dir=os.environ["HL_RUN"]))
    entry = dict(RELEASE, platforms={"linux-x86_64": {
        "url": "https://127.0.0.1:8788/api/v1/update/download/larkscrib-0.3.0.tar.gz",
        "signature": "checked only when installing"}})
    (folder / "releases.json").write_text(json.dumps([entry]))
    return folder


def case_update():
    releases = releases_folder()
    feed = UpdateFeed(releases)
    try:
        # The backend address of the program serves the changelog of the same releases.
        with Desktop("update", accessibility=True,
                     backend_args=("--releases", str(releases))) as desktop:
            page = open_update_window(desktop)
            page.control("push button", "Install & Restart")
            page.wait_text("Dec 1, 2026")
            texts = page.texts()
            versions = texts[texts.index("Current"):texts.index("Dec 1, 2026") + 1]
            check(versions == ["Current", "v0.2.9", "Latest", "v0.3.0", "v0.3.0", "Dec 1, 2026"],
                  f"the version row and the release's header: {versions}")
            items = [" ".join(n.get_name().split()) for n in page.nodes()
                     if n.get_role_name() == "list item"]
            check(items == ["• Added: release notes in the update window",
                            "• Fixed: a stuck tray icon"], f"release notes shown: {items}")
            check(not any("Highlights" in t for t in texts), "a line that is no item shows")
            changelog = [r for r in desktop.backend.requests if "/update/changelog" in r[1]]
            check([r[1] for r in changelog] == ["/api/v1/update/changelog?current_version=0.2.9"],
                  f"changelog requests: {changelog}")
            desktop.screen.shot("update-available")
    finally:
        feed.stop()
    # Kept under $HL_RUN for a look when the case failed; the desktop's end removes it then.
    shutil.rmtree(releases)


if __name__ == "__main__":
    main()
