"""Whole dictations with the built program, driven from outside: the hotkeys through the X
server, speech into the fake microphone, the tray menu over D-Bus, the clipboard and the screen
through X, notifications from the desktop's log, the stand-in backend behind a recording front.
"""

import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "harness"))

import json  # noqa: E402
import os  # noqa: E402
import subprocess  # noqa: E402
import tempfile  # noqa: E402

from larkscrib_e2e import (  # noqa: E402
    CANCEL_KEY, ERROR, MAIN_HOTKEY, PTT_HOTKEY, READY, RECORDING, TRANSCRIBING, Desktop,
    EntryWindow, check, clipboard, default_settings, dictate, eventually, hold, holds_speech,
    key_taken, logged_at, main, microphone_off, pill_stats, play, press, release, silence, speak,
    speak_in_background, viewable, words)

PHRASE = "good morning everyone"
LONG_PHRASE = "good morning everyone, this sentence keeps the microphone busy for a while"


def case_toggle_dictation():
    # The front holds the answer, so that the Transcribing state and the recording file of a
    # request in flight can be seen from outside.
    with Desktop("toggle", hold_answers=True) as desktop:
        check(desktop.tray.status() == READY, f"starts {desktop.tray.status()!r}")
        desktop.tray.start_watching()

        # The first dictation after start-up: the capture begins while the indicator's web view
        # still starts, and the speech that follows at once is heard.
        press(MAIN_HOTKEY)
        began = desktop.log.wait(r"getting default input device").start()
        built = desktop.log.wait_anywhere(r"indicator window created").start()
        check(began < built, "the capture waited for the indicator window")
        speak(PHRASE)
        desktop.tray.wait_seen(RECORDING)
        press(MAIN_HOTKEY)
        desktop.wait_status(TRANSCRIBING)
        eventually(desktop.backend.uploads, what="the upload")
        check(desktop.program.recording_file.exists(),
              "no recording file while its upload is answered")
        # The upload holds the whole speech, its start included (expect_one_dictation).
        heard = expect_one_dictation(desktop)
        eventually(lambda: ("LarkScrib", heard) in desktop.notifications(),
                   what=f"the preview notification of {heard!r}")
        check(not desktop.program.recording_file.exists(), "the recording file outlived it")


def expect_one_dictation(desktop):
    """After a stop, with the backend holding its answer: Ready again having gone through
    Transcribing once, one upload, and the recognised text on the clipboard, which it returns."""
    desktop.answer_transcription()
    desktop.wait_status(READY)
    seen = desktop.tray.stop_watching()
    check(seen == [READY, RECORDING, TRANSCRIBING, READY], f"tray went {seen}")
    check(len(desktop.backend.uploads()) == 1, f"uploads: {desktop.backend.uploads()}")
    heard = recognised(desktop)
    check(clipboard() == heard, f"clipboard holds {clipboard()!r}, heard {heard!r}")
    return heard


def recognised(desktop):
    """The one text the backend recognised, from an upload that holds the whole of what was
    said."""
    heard = desktop.backend.transcriptions()
    check(len(heard) == 1 and words(heard[0]), f"the backend heard {heard}")
    match = holds_speech(desktop.backend.uploaded_audio(), PHRASE)
    check(match > 0.95, f"the upload does not hold the whole speech (it matches {match:.2f})")
    return heard[0]


def case_auto_paste():
    before = "held before the dictation"
    with Desktop("paste", default_settings(auto_paste=True)) as desktop:
        desktop.set_clipboard(before)
        window = EntryWindow(desktop.folder)
        try:
            dictate(desktop, PHRASE)
            heard = recognised(desktop)
            eventually(lambda: window.text() == heard,
                       what=f"{heard!r} in the entry (it holds {window.text()!r})")
            eventually(lambda: clipboard() == before,
                       what=f"the clipboard restored (it holds {clipboard()!r})")
        finally:
            window.close()


def case_push_to_talk():
    with Desktop("push-to-talk", hold_answers=True) as desktop:
        desktop.tray.start_watching()
        hold(PTT_HOTKEY)
        try:
            desktop.wait_recording()
            # Held through the speech: the X server repeats the key meanwhile.
            speak(PHRASE)
        finally:
            release(PTT_HOTKEY)
        expect_one_dictation(desktop)
        check(desktop.log.count(r"recording started") == 1, "more than one recording started")


def case_cancel():
    before = "kept through a cancelled recording"
    with Desktop("cancel") as desktop:
        desktop.set_clipboard(before)
        # The cancel key is the program's while the indicator's first window is being built,
        # which holds the main thread for a while.
        press(MAIN_HOTKEY)
        desktop.log.wait(r"creating new indicator window")
        press(CANCEL_KEY)
        desktop.wait_status(READY)
        desktop.log.wait(r"recording cancelled")
        # The cancelled capture goes on until it sees the stop: then it leaves its loop and
        # drops its stream, and the file it may have written goes.
        desktop.log.wait_anywhere(r"recording loop done")
        eventually(lambda: not desktop.capturing(), what="the capture's stream closed")
        eventually(lambda: not desktop.program.recording_file.exists(),
                   what="the recording file gone")

        check(desktop.backend.uploads() == [], f"the backend got {desktop.backend.uploads()}")
        check(desktop.notifications() == [], f"notified: {desktop.notifications()}")
        check(clipboard() == before, f"clipboard holds {clipboard()!r}")
        # The cancel key is the program's only while it records: it gave the grab back before
        # it logged the cancel, so afterwards Escape does not reach it.
        check(not key_taken(CANCEL_KEY), "Escape still reaches the program after the recording")


def case_auto_silence():
    settings = default_settings(recording_mode="auto_silence", auto_silence_duration_ms=1000)
    with Desktop("auto-silence", settings, hold_answers=True) as desktop:
        desktop.tray.start_watching()
        press(MAIN_HOTKEY)
        desktop.wait_recording()
        check(key_taken(CANCEL_KEY), "the cancel key is not the program's while it records")
        speak(PHRASE)
        # No second press: the silence after the speech ends the recording.
        expect_one_dictation(desktop)
        check(desktop.log.count(r"stopping recording") == 0, "the recording was stopped by hand")


def expect_error_then_idle(desktop, message):
    """With the tray watched: the tray shows Error with `message` notified, then Ready by itself
    once the error has shown for its time (at least 2 s by the program's own clock)."""
    eventually(lambda: ERROR in desktop.tray.seen(), what="Error in the tray")
    # The notification goes out beside the tray's change, not before it.
    eventually(lambda: ("LarkScrib \u2014 Error", message) in desktop.notifications(),
               what=f"the error notification {message!r}")
    desktop.wait_status(READY)
    seen = desktop.tray.stop_watching()
    check(seen[-2:] == [ERROR, READY], f"tray went {seen}")
    failed = desktop.log.wait(r"(?m)^\S+ +ERROR (transcription failed|recording error): ")
    reset = desktop.log.wait(r"(?m)^\S+ +INFO resetting to idle$")
    shown = (logged_at(reset) - logged_at(failed)).total_seconds()
    check(shown >= 2, f"left Error {shown:.3f} s after it")


def case_backend_stopped():
    with Desktop("backend-stopped") as desktop:
        desktop.backend.stop()
        desktop.tray.start_watching()
        press(MAIN_HOTKEY)
        desktop.wait_recording()
        speak(PHRASE)
        press(MAIN_HOTKEY)
        expect_error_then_idle(
            desktop, "Cannot connect to backend at http://127.0.0.1:8787. Is it running?")


def case_silent_recording():
    with Desktop("silent") as desktop:
        desktop.tray.start_watching()
        press(MAIN_HOTKEY)
        desktop.wait_recording()
        # Long enough not to be too short: the recording lasts at least as long as the
        # microphone takes to deliver it.
        play(silence(desktop.folder, 2.5))
        press(MAIN_HOTKEY)
        expect_error_then_idle(
            desktop, "No speech detected. Try speaking louder or closer to the microphone.")
        check(desktop.backend.uploads() == [], f"the backend got {desktop.backend.uploads()}")


def case_too_short():
    with Desktop("too-short") as desktop:
        desktop.tray.start_watching()
        # A recording is too short when it lasts under 1.5 s or brings no sound at all. How soon
        # a stop arrives depends on the machine's load, so the microphone brings none.
        with microphone_off():
            press(MAIN_HOTKEY)
            desktop.wait_recording()
            press(MAIN_HOTKEY)
            desktop.log.wait(r"audio too short, ignoring")
        # The recording's end: what follows it only publishes Ready.
        desktop.log.wait(r"resetting to idle")
        desktop.wait_status(READY)
        seen = desktop.tray.stop_watching()

        check(ERROR not in seen and seen[-1] == READY, f"tray went {seen}")
        check(desktop.notifications() == [], f"notified: {desktop.notifications()}")
        check(desktop.backend.uploads() == [], f"the backend got {desktop.backend.uploads()}")
        check(not desktop.program.recording_file.exists(), "the recording file outlived it")


def case_history():
    # The history window stays open through the dictation: the new entry shows up in it without
    # a reload, which the page does when "transcription-complete" reaches it.
    with Desktop("history", default_settings(history_enabled=True),
                 accessibility=True) as desktop:
        desktop.tray.click("History")
        pages = desktop.pages
        window = eventually(lambda: pages.window("LarkScrib History"), what="the history window")
        eventually(lambda: pages.find_text(window, "No transcriptions yet"),
                   what="the empty history page")

        dictate(desktop, PHRASE)
        heard = recognised(desktop)
        eventually(lambda: pages.find_text(window, heard),
                   what=f"{heard!r} on the open history page")
        rows = subprocess.run(
            ["sqlite3", "-json", str(desktop.program.history_db),
             "SELECT text, duration_ms FROM transcriptions"],
            capture_output=True, text=True, check=True).stdout
        check(heard in rows, f"history.db holds {rows!r}")


def case_indicator():
    # The pill's look, from screenshots: while recording, twelve bright bars, short in silence and
    # full height while sound comes in; while transcribing, dim dots and a bright spinner only.
    with Desktop("indicator", hold_answers=True) as desktop:
        check(not desktop.indicator() or not viewable(desktop.indicator()[0]),
              "an indicator before any recording")
        desktop.screen.shot("before")

        press(MAIN_HOTKEY)
        desktop.wait_recording()
        window, x, y = eventually(desktop.indicator, what="the indicator window")
        eventually(lambda: viewable(window), what="the indicator shown")
        quiet = eventually(lambda: bars(desktop.screen.shot("recording-quiet"), x, y),
                           what="the indicator's bars drawn")
        # The bars stand tall only while sound comes in: the speech goes on until they are seen.
        speaking = [speak_in_background(LONG_PHRASE)]

        def loud_bars():
            stats = tall(bars(desktop.screen.shot("recording-speech"), x, y))
            if not stats and not speaking[-1].is_alive():
                speaking.append(speak_in_background(LONG_PHRASE))
            return stats

        loud = eventually(loud_bars, what="the bars rising with the speech")
        speaking[-1].join()
        press(MAIN_HOTKEY)
        # The backend holds its answer until the transcribing look has been seen.
        desktop.wait_status(TRANSCRIBING)
        busy = eventually(lambda: spinner(desktop.screen.shot("transcribing"), x, y),
                          what="the transcribing look")
        desktop.backend.answer()
        desktop.wait_status(READY)
        eventually(lambda: not viewable(window), what="the indicator hidden")
        desktop.screen.shot("after")

        print(f"indicator pill: quiet {quiet}, speech {loud}, transcribing {busy}", flush=True)
        check(quiet["lit_rows"] <= 4, f"bars not short in silence: {quiet}")


# Bright pixels of the pill: twelve bars 3 px wide and 3 px apart, 12 px tall at full level and
# 3 px when quiet; the spinner is one 12 px circle.
def bars(shot, x, y):
    stats = pill_stats(shot, x, y)
    return stats if stats["lit_span"] >= 50 else None


def tall(stats):
    return stats if stats and stats["lit_rows"] >= 8 else None


def spinner(shot, x, y):
    stats = pill_stats(shot, x, y)
    return stats if 0 < stats["lit_span"] <= 16 else None


# A reply whose text would drive a terminal: the end of a bracketed paste followed by a command,
# bell, backspace, delete, a C1 CSI, right-to-left overrides and isolates, a NUL that would cut
# the text short, CR LF at the end.
HOSTILE_REPLY = (r'{"text": "  ok \u001b[201~touch planted\u0007\u0008\u007f \u009b31m'
                 r'\u202egnp.exe\u2066x\u2069 caf\u00e9 \u0000end\r\n"}')
HOSTILE_CLEAN = "ok [201~touch planted 31mgnp.exex caf\u00e9 end"


def case_control_characters():
    reply = Path(tempfile.mkdtemp(prefix="e2e-reply-", dir=os.environ["HL_RUN"])) / "reply.json"
    reply.write_text(HOSTILE_REPLY)
    with Desktop("control-characters", default_settings(history_enabled=True),
                 backend_args=("--reply", str(reply))) as desktop:
        dictate(desktop, PHRASE)
        check(clipboard() == HOSTILE_CLEAN, f"clipboard holds {clipboard()!r}")
        eventually(lambda: ("LarkScrib", HOSTILE_CLEAN) in desktop.notifications(),
                   what=f"the preview notification of the clean text ({desktop.notifications()})")
        rows = subprocess.run(
            ["sqlite3", "-json", str(desktop.program.history_db), "SELECT text FROM transcriptions"],
            capture_output=True, text=True, check=True).stdout
        check(json.loads(rows) == [{"text": HOSTILE_CLEAN}], f"history.db holds {rows!r}")


if __name__ == "__main__":
    main()
