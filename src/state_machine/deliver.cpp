// The second half of transcribe_and_deliver: from the recognised text to the clipboard, the
// focused window, the pages and the history, and back to Idle.

#include <spdlog/spdlog.h>

#include <chrono>
#include <optional>

#include "app/app.h"
#include "common/elapsed.h"
#include "history/history_db.h"
#include "notifications/notifications.h"
#include "paste/paste.h"
#include "runtime/sleep.h"
#include "state_machine/recording_flows.h"
#include "state_machine/transcribe_and_deliver.h"

namespace larkscrib {
namespace {

using namespace std::chrono_literals;

constexpr auto kAfterMenuDismiss = 100ms;
constexpr auto kBeforeRestore = 250ms;

// The clipboard's content before the paste, with the paste generation it belongs to.
struct Saved {
  ClipboardSnapshot snapshot;
  std::uint64_t generation;
};

// Jobs and tasks below are named locals: g++ 12 mishandles temporaries inside a co_await
// expression.

Task<Saved> save_clipboard(App& app) {
  platform::Clipboard& clipboard = app.clipboard();
  auto snapshot_job = [&clipboard] { return snapshot_clipboard(clipboard); };
  auto taken = co_await app.runtime().spawn_blocking(std::move(snapshot_job));
  ClipboardSnapshot snapshot = taken ? std::move(*taken) : ClipboardSnapshot{};
  co_return Saved{std::move(snapshot), PASTE_GENERATION.fetch_add(1) + 1};
}

// Where the keys go, by label: the window noted at the start, or the one focused now.
Task<std::optional<std::string>> paste_target(App& app, AppState& state,
                                              const AppSettings& settings) {
  if (settings.paste_to_original_window) co_return state.active_app_info();
  auto hooks = app.state<RecordingServices>().hooks;
  auto ask_label = [hooks] { return hooks->active_window_label(); };
  auto label = co_await app.runtime().spawn_blocking(std::move(ask_label));
  co_return label ? std::move(*label) : std::nullopt;
}

// Puts the earlier content back, unless a later paste has saved its own since or the clipboard
// no longer holds the text. Failures are only logged.
Task<> restore_if_unchanged(App& app, Saved saved, std::string text) {
  co_await sleep_for(kBeforeRestore);
  if (PASTE_GENERATION.load() != saved.generation) co_return;
  platform::Clipboard& clipboard = app.clipboard();
  Runtime& runtime = app.runtime();
  auto check = [&clipboard, text] { return clipboard_still_holds(clipboard, text); };
  auto holds = co_await runtime.spawn_blocking(std::move(check));
  if (!holds || !*holds) {
    spdlog::debug("clipboard changed since paste, skipping restore");
    co_return;
  }
  auto restore = [&clipboard, snapshot = std::move(saved.snapshot)]() mutable {
    return restore_clipboard(clipboard, std::move(snapshot));
  };
  auto restored = co_await runtime.spawn_blocking(std::move(restore));
  std::optional<std::string> failure;
  if (!restored) {
    failure = "restore join: " + restored.error();
  } else if (!*restored) {
    failure = restored->error();
  }
  if (failure) spdlog::warn("clipboard restore failed (non-fatal): {}", *failure);
}

Task<Result<void>> paste(App& app, AppState& state, const AppSettings& settings,
                         const std::string& text, Saved saved) {
  Task<std::optional<std::string>> targeting = paste_target(app, state, settings);
  const std::optional<std::string> target = co_await std::move(targeting);
  if (!target) co_return Result<void>{};
  Runtime& runtime = app.runtime();
  auto dismiss = [close_menu = app.state<RecordingServices>().dismiss_menu] {
    if (close_menu) close_menu();
  };
  if (auto dismissed = co_await runtime.spawn_blocking(std::move(dismiss)); !dismissed) {
    co_return fail("tray dismiss failed: " + dismissed.error());
  }
  co_await sleep_for(kAfterMenuDismiss);
  spdlog::info("pasting to: {}", *target);
  platform::KeyboardFactory& keyboard = app.keyboard();
  auto send_keys = [&keyboard, label = *target] { return send_paste_keys(keyboard, label); };
  auto sent = co_await runtime.spawn_blocking(std::move(send_keys));
  if (!sent) co_return fail("paste task failed: " + sent.error());
  if (!*sent) co_return fail(sent->error());
  Task<> restoring = restore_if_unchanged(app, std::move(saved), text);
  co_await std::move(restoring);
  co_return Result<void>{};
}

std::int64_t seconds_since_epoch() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::max<std::int64_t>(0, std::chrono::duration_cast<std::chrono::seconds>(since).count());
}

// The data folder is created when missing, as on a fresh profile. When the entry cannot be
// stored (a full disk, a read-only folder) the delivery goes on, and the log says why the
// history lacks it; the text itself is never logged.
Task<> store_history(App& app, const AppSettings& settings, const std::string& text) {
  HistoryEntry entry{.text = text,
                     .timestamp = seconds_since_epoch(),
                     .duration_ms = 0,
                     .provider_id = "backend",
                     .language = settings.language};
  auto insert = [&app, open = app.state<RecordingServices>().open_history, entry = std::move(entry),
                 bound = settings.max_history_entries] {
    if (auto folder = app.app_data_dir(); !folder)
      return spdlog::warn("history entry not stored: {}", folder.error());
    if (!open) return spdlog::warn("history entry not stored: no history");
    auto db = open();
    if (!db) return spdlog::warn("history entry not stored: {}", db.error());
    if (auto inserted = db->insert(entry, bound); !inserted)
      spdlog::warn("history entry not stored: {}", inserted.error());
  };
  (void)co_await app.runtime().spawn_blocking(std::move(insert));
}

void show_preview(App& app, const std::string& text) {
  try {
    notify_transcription_preview(app.notifier(), text);
  } catch (...) {
    spdlog::warn("notification preview panic ignored");
  }
}

}  // namespace

Task<Result<void>> deliver_transcription(App& app, AppState state, Transcription transcription) {
  const AppSettings& settings = transcription.settings;
  const std::string& text = transcription.text;
  const auto begin = std::chrono::steady_clock::now();

  std::optional<Saved> saved;
  if (settings.auto_paste) {
    Task<Saved> saving = save_clipboard(app);
    saved = co_await std::move(saving);
  }

  platform::Clipboard& clipboard = app.clipboard();
  auto set_text = [&clipboard, text] { return set_clipboard_text(clipboard, text); };
  auto set = co_await app.runtime().spawn_blocking(std::move(set_text));
  if (!set) co_return fail("clipboard task failed: " + set.error());
  if (!*set) co_return fail(set->error());
  spdlog::debug("clipboard set in {:.1f} ms", ms_since(begin));

  if (saved) {
    Task<Result<void>> pasting = paste(app, state, settings, text, std::move(*saved));
    if (auto pasted = co_await std::move(pasting); !pasted) co_return pasted;
  }

  if (settings.completion_notification) show_preview(app, text);
  (void)app.emit("transcription-complete", text);
  if (settings.history_enabled) {
    Task<> storing = store_history(app, settings, text);
    co_await std::move(storing);
  }
  spdlog::debug("delivered in {:.1f} ms", ms_since(begin));
  Task<> releasing = release_cancel_hotkey(app);
  co_await std::move(releasing);
  // Idle is published in the step that the recording task's clean-up follows.
  publish(app, state, state.session()->transition(RecordingEvent::transcription_complete(text)));
  co_return Result<void>{};
}

}  // namespace larkscrib
