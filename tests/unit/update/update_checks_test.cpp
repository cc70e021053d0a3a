/*
 * Runs the update flows against a fake app: the check at startup, the manual check from the tray,
 * and the page's commands for checking and installing. A scripted updater supplies the answers,
 * and the tests look at what a flow leaves behind in the log, the notifications, the stored
 * version, the tray and the windows. Flows are coroutines on the app's runtime, so a test blocks
 * on them or waits for a visible effect before it reads the results. The last two tests use the
 * real plug-in instead, for the restart and for a build without a signing key.
 */
#include "update/update_checks.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sstream>

#include "commands/invoke_handler.h"
#include "fakes/block_on.h"
#include "fakes/fake_app.h"
#include "fakes/fake_update_installer.h"
#include "fakes/log_capture.h"
#include "fakes/main_thread_wait.h"
#include "shell/updater_plugin.h"
#include "startup/setup_app.h"
#include "state/app_state.h"
#include "tray/tray.h"

namespace larkscrib {
namespace {

using fakes::FakeApp;
using fakes::FakeNotifier;
using update::Release;

// An updater whose answers the test sets.
class ScriptedUpdater final : public update::UpdateSource {
 public:
  Result<std::optional<Release>> check() override {
    // Counted before answering, so a test can also tell that no check was made.
    ++checks;
    return answer;
  }
  Result<void> download_and_install(const Release& release) override {
    // Recorded even when the set answer is a failure, so the list holds attempts and not
    // successes.
    installs.push_back(release.version);
    return install_answer;
  }
  // There are two layers: an empty optional is a successful check that found nothing, while a
  // failed check is an error of the Result around it.
  Result<std::optional<Release>> answer = std::optional<Release>();
  Result<void> install_answer;
  // Atomic because checks run on runtime threads while the test reads the count. The plain members
  // are set before a flow starts and read once its effect has been seen.
  std::atomic<int> checks = 0;
  std::vector<std::string> installs;
};

// Only the version matters to these flows; the address and signature are fillers, as the scripted
// updater downloads nothing.
Release release(std::string version) { return {std::move(version), "", "", "https://p", "s"}; }

const Result<std::optional<Release>> kFound = std::optional<Release>(release("0.3.0"));
const Result<std::optional<Release>> kNone = std::optional<Release>();
// A failure like kFailed that differs only in its text, yet the checks treat it as having no
// update. The install command still reports it as an error.
const Result<std::optional<Release>> kNoPlatform =
    fail("the update manifest's `platforms` has no entry for linux-x86_64");
const Result<std::optional<Release>> kFailed = fail("request to https://u failed: timeout");

class UpdateFlows : public ::testing::Test {
 protected:
  UpdateFlows() {
    app.manage(state);
    access->current_version = "0.2.9";
    // Reads init_error at each call, so a test can let some flows succeed and then make the next
    // one fail before it has an updater to ask.
    access->obtain = [this]() -> Result<std::shared_ptr<update::UpdateSource>> {
      ++obtained;
      if (init_error) return fail(*init_error);
      return std::shared_ptr<update::UpdateSource>(updater);
    };
    // Only counts, so the test process lives on and can look at what happened after the request.
    access->restart = [this] { ++restarts; };
    app.manage(access);
    EXPECT_TRUE(create_tray(app, program_tray_actions()));
  }

  // Info and error lines only: the tray's own debug lines are not the flows'.
  std::string flow_log() const {
    std::istringstream lines(log.text());
    std::string line, kept;
    // Notification lines are dropped as well; tests compare those through the notifier's own
    // record.
    while (std::getline(lines, line))
      if (!line.starts_with("debug ") && !line.starts_with("info notification:"))
        kept += line + "\n";
    return kept;
  }
  // Counts since the start of the test, not since the last call. A stored finding is announced
  // through this event, so the count shows how often that happened.
  int republished() { return app.events_named("recording-state-changed").size(); }
  std::string update_item_text() {
    const auto menu = app.fake_tray().menu(kMainTray);
    // The item is looked up under both ids, so it is found whether it offers a check or an
    // install. Empty text means that neither is in the menu.
    for (const auto& item : menu.value())
      if (item.id == "install_update" || item.id == "check_update") return item.text;
    return "";
  }

  // Declared before app, so it is destroyed after it and still exists while the app is torn down.
  fakes::LogCapture log;
  FakeApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::shared_ptr<UpdaterAccess> access = std::make_shared<UpdaterAccess>();
  std::shared_ptr<ScriptedUpdater> updater = std::make_shared<ScriptedUpdater>();
  std::optional<std::string> init_error;
  // This and restarts are raised from runtime threads and read by the test, hence atomic.
  std::atomic<int> obtained = 0;
  std::atomic<int> restarts = 0;
};

TEST_F(UpdateFlows, StartupCheckLogsEachOutcomeAndAnnouncesOnlyAFinding) {
  const struct {
    Result<std::optional<Release>> answer;
    std::string log;
  } cases[] = {
      {kNone, "info app is up to date\n"},
      {kNoPlatform, "info no update available for this platform\n"},
      {kFailed, "error update check failed: request to https://u failed: timeout\n"},
  };
  for (const auto& c : cases) {
    // A fresh capture for each case allows comparing the whole text, so any extra line fails the
    // case, debug lines included.
    fakes::LogCapture lines;
    updater->answer = c.answer;
    ASSERT_TRUE(fakes::block_on(app.runtime(), startup_update_check(app, std::chrono::seconds(0))));
    EXPECT_EQ(lines.text(), c.log);
  }
  EXPECT_TRUE(app.notifier().attempts.empty());
  EXPECT_EQ(state->pending_update_version(), std::nullopt);
  // Without a finding there is nothing new to tell the page, so no event may be sent.
  EXPECT_EQ(republished(), 0);

  updater->answer = kFound;
  ASSERT_TRUE(fakes::block_on(app.runtime(), startup_update_check(app, std::chrono::seconds(0))));
  EXPECT_THAT(flow_log(), ::testing::HasSubstr("info update available: v0.3.0\n"));
  // At startup a finding is announced by a notification, whereas a manual check opens the update
  // window and shows none.
  EXPECT_EQ(app.notifier().shown,
            (std::vector<FakeNotifier::Shown>{
                {"LarkScrib Update Available", "Version 0.3.0 is ready to install."}}));
  EXPECT_EQ(state->pending_update_version(), "0.3.0");
  EXPECT_EQ(republished(), 1);
  EXPECT_EQ(update_item_text(), "Update to v0.3.0");
}

// The task's first step runs before an abort sent after its spawn: it must be the wait.
TEST_F(UpdateFlows, StartupCheckWaitsBeforeAsking) {
  auto task = app.runtime().spawn(startup_update_check(app, std::chrono::seconds(30)));
  task.abort();
  ASSERT_TRUE(fakes::wait_until([&] { return task.finished(); }));
  // Had the flow obtained the updater before its wait, this would be 1 despite the immediate
  // abort.
  EXPECT_EQ(obtained, 0);
  EXPECT_EQ(updater->checks, 0);
}

TEST_F(UpdateFlows, StartupCheckOnlyLogsWhenTheUpdaterCannotBeObtained) {
  // With no updater to ask, the log says "updater init failed", which keeps this case apart from a
  // check that was made and failed.
  init_error = "The configured updater endpoint must use a secure protocol like `https`.";
  ASSERT_TRUE(fakes::block_on(app.runtime(), startup_update_check(app, std::chrono::seconds(0))));
  EXPECT_EQ(flow_log(),
            "error updater init failed: The configured updater endpoint must use a secure "
            "protocol like `https`.\n");
  EXPECT_TRUE(app.notifier().attempts.empty());
}

TEST_F(UpdateFlows, ManualCheckNotifiesEveryOutcomeButAFinding) {
  // To the user, a manifest without this platform reads the same as being up to date; only the log
  // tells the two apart. A failed check puts its full text into the notification.
  const struct {
    Result<std::optional<Release>> answer;
    std::string log;
    FakeNotifier::Shown notification;
  } cases[] = {
      {kNone, "info already up to date\n", {"LarkScrib", "You're on the latest version."}},
      {kNoPlatform,
       "info no update available for this platform\n",
       {"LarkScrib", "You're on the latest version."}},
      {kFailed,
       "error update check failed: request to https://u failed: timeout\n",
       {"LarkScrib — Error", "Update check failed: request to https://u failed: timeout"}},
  };
  for (const auto& c : cases) {
    // Cleared so that the comparison below proves exactly one notification for this case.
    app.notifier().shown.clear();
    updater->answer = c.answer;
    fakes::LogCapture lines;
    ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
    // The order is fixed too: the trigger, then the outcome, then the notification.
    EXPECT_EQ(lines.text(), "info manual update check triggered\n" + c.log +
                                "info notification: " + c.notification.title + "\n");
    EXPECT_EQ(app.notifier().shown, std::vector<FakeNotifier::Shown>{c.notification});
  }
  EXPECT_EQ(state->pending_update_version(), std::nullopt);
  EXPECT_FALSE(app.windows().contains("update"));

  // The notification says "Update check failed" for this failure as well, although the log names
  // the updater's init.
  init_error = "no key";
  app.notifier().shown.clear();
  ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
  EXPECT_THAT(flow_log(), ::testing::HasSubstr("error updater init failed: no key\n"));
  EXPECT_EQ(
      app.notifier().shown,
      (std::vector<FakeNotifier::Shown>{{"LarkScrib — Error", "Update check failed: no key"}}));
}

TEST_F(UpdateFlows, ManualFindingStoresRepublishesAndOpensTheUpdateWindow) {
  updater->answer = kFound;
  ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
  // The whole log is compared, so opening the window must add no info or error line of its own
  // when it succeeds.
  EXPECT_EQ(flow_log(), "info manual update check triggered\ninfo update found: v0.3.0\n");
  EXPECT_TRUE(app.notifier().attempts.empty());
  EXPECT_EQ(state->pending_update_version(), "0.3.0");
  EXPECT_EQ(update_item_text(), "Update to v0.3.0");
  ASSERT_TRUE(app.windows().contains("update"));
  EXPECT_EQ(app.windows().at("update").options.url, "index.html#update");

  // A failing window is only logged; the version was stored before.
  app.fail_window_builds("no display");
  // The first window is closed so that the next check has to build one and runs into the failure
  // set above.
  ASSERT_TRUE(app.close_window("update"));
  // A different version proves that this check stored its own finding and that 0.3.0 was not
  // simply left over.
  updater->answer = std::optional<Release>(release("0.4.0"));
  fakes::LogCapture lines;
  ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
  EXPECT_THAT(lines.text(),
              ::testing::HasSubstr("error Failed to open update window: no display\n"));
  EXPECT_EQ(state->pending_update_version(), "0.4.0");
}

TEST_F(UpdateFlows, AFindingAwaitsTheMainThreadForItsWindow) {
  updater->answer = kFound;
  // The last callback names the moment to wait for: once the version is stored, the flow has only
  // its window left, which needs the main thread that this test is occupying.
  auto waited = fakes::wait_on_runtime_from_main(
      app.main_loop(), app.runtime(), [&] { return app.runtime().spawn(manual_update_check(app)); },
      [&] { return state->pending_update_version().has_value(); });
  EXPECT_TRUE(waited.reached);
  // A timer on the same runtime fires only if the flow suspends while it waits, instead of holding
  // a runtime thread.
  EXPECT_TRUE(waited.timer_fired) << "the runtime was blocked";
  EXPECT_FALSE(waited.task_finished);
  // The flow can finish only after the main thread is free again, so the window is looked for
  // after this wait.
  ASSERT_TRUE(fakes::wait_until([&] { return waited.task.finished(); }));
  EXPECT_TRUE(app.windows().contains("update"));
}

TEST_F(UpdateFlows, AStoredVersionOutlivesLaterEmptyOrFailedChecks) {
  updater->answer = kFound;
  ASSERT_TRUE(fakes::block_on(app.runtime(), check_for_update_info(app)));
  // Each answer goes through the page's check and the manual one, six runs in all, and none may
  // clear the version stored above.
  for (const auto& answer : {kNone, kFailed, kNoPlatform}) {
    updater->answer = answer;
    (void)fakes::block_on(app.runtime(), check_for_update_info(app));
    ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
  }
  EXPECT_EQ(state->pending_update_version(), "0.3.0");
  EXPECT_EQ(update_item_text(), "Update to v0.3.0");
}

TEST_F(UpdateFlows, TheTrayItemStartsTheManualCheck) {
  updater->answer = kNone;
  fakes::LogCapture lines;
  // Choosing the item only starts the check and does not wait for its outcome, so the test has to
  // watch for a sign of it.
  app.fake_tray().choose(kMainTray, "check_update");
  // The notifier's record is read once the log says it was shown: the log is synchronised.
  ASSERT_TRUE(fakes::wait_until(
      [&] { return lines.text().find("notification: LarkScrib") != std::string::npos; }));
  EXPECT_EQ(updater->checks, 1);
  EXPECT_EQ(app.notifier().shown.front().body, "You're on the latest version.");
}

// Sends the command through the program's dispatcher and waits for its answer.
std::optional<std::pair<bool, nlohmann::json>> invoke_async(App& app, std::string command) {
  // Shared with the resolver, because a promise cannot be copied and an answer may arrive after
  // this function has given up waiting.
  auto promise = std::make_shared<std::promise<std::pair<bool, nlohmann::json>>>();
  auto answer = promise->get_future();
  shell::InvokeResolver resolver([promise](bool ok, std::string text) {
    // Errors are JSON too and arrive as a plain string. A second answer to the same command would
    // make set_value throw.
    promise->set_value({ok, nlohmann::json::parse(text)});
  });
  // True here means that the dispatcher took the command; whether it succeeded arrives later
  // through the resolver.
  EXPECT_TRUE(invoke_handler(
      app, shell::Invoke{std::move(command), nlohmann::json::object(), "update", resolver}));
  // The limit turns a command that never answers into an empty result instead of a hanging test
  // run.
  if (answer.wait_for(std::chrono::seconds(30)) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

TEST_F(UpdateFlows, CheckCommandAnswersUpdateInfo) {
  // The nested braces become JSON objects because each inner list is a pair that starts with a
  // string. latest_version must be present as null, not left out.
  const struct {
    Result<std::optional<Release>> answer;
    bool ok;
    nlohmann::json value;
  } cases[] = {
      {kNone,
       true,
       {{"current_version", "0.2.9"}, {"latest_version", nullptr}, {"update_available", false}}},
      {kNoPlatform,
       true,
       {{"current_version", "0.2.9"}, {"latest_version", nullptr}, {"update_available", false}}},
      {kFailed, false, "update check failed: request to https://u failed: timeout"},
      {kFound,
       true,
       {{"current_version", "0.2.9"}, {"latest_version", "0.3.0"}, {"update_available", true}}},
  };
  for (const auto& c : cases) {
    updater->answer = c.answer;
    auto answer = invoke_async(app, "check_for_update_info");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->first, c.ok);
    EXPECT_EQ(answer->second, c.value);
  }
  EXPECT_EQ(republished(), 1) << "only the finding republishes";
  EXPECT_TRUE(app.notifier().attempts.empty());
  // The page that asked gets the answer itself, so unlike the manual check this flow writes no
  // info or error line.
  EXPECT_EQ(flow_log(), "");

  init_error = "no key";
  auto answer = invoke_async(app, "check_for_update_info");
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->second, "updater init failed: no key");
  // The dumped text is compared, so an unset version must be written as an explicit null.
  EXPECT_EQ(nlohmann::json(UpdateInfo{"", std::nullopt, false}).dump(),
            R"({"current_version":"","latest_version":null,"update_available":false})");
}

TEST_F(UpdateFlows, InstallCommandFailuresAnswerTheirTexts) {
  const struct {
    Result<std::optional<Release>> answer;
    std::optional<std::string> install_error;
    std::string text;
  } cases[] = {
      {kNone, std::nullopt, "No update available"},
      {kNoPlatform, std::nullopt,
       "update check failed: the update manifest's `platforms` has no entry for linux-x86_64"},
      {kFailed, std::nullopt, "update check failed: request to https://u failed: timeout"},
      {kFound, "the package was refused: the signature does not match the package",
       "update install failed: the package was refused: the signature does not match the "
       "package"},
  };
  for (const auto& c : cases) {
    updater->answer = c.answer;
    // Set anew in each round, so one case's install result cannot carry over into the next.
    updater->install_answer =
        c.install_error ? Result<void>(fail(*c.install_error)) : Result<void>();
    auto answer = invoke_async(app, "install_update");
    ASSERT_TRUE(answer);
    EXPECT_FALSE(answer->first);
    EXPECT_EQ(answer->second, c.text);
  }
  EXPECT_EQ(restarts, 0);
  // Installing makes its own check first. Only the kFound case gets past it to the download, so
  // four cases leave a single line.
  EXPECT_EQ(flow_log(), "info downloading v0.3.0...\n");
  // The release that installing finds for itself is neither stored nor republished; only the
  // checks do that.
  EXPECT_EQ(state->pending_update_version(), std::nullopt);
  EXPECT_EQ(republished(), 0);

  init_error = "no key";
  EXPECT_EQ(invoke_async(app, "install_update")->second, "updater init failed: no key");
}

// The restart is the shutdown's: the command asks for it, then waits unanswered until the
// shutdown aborts it, as the replaced process would leave the page.
TEST_F(UpdateFlows, InstallCommandAsksForTheRestartAndNeverAnswers) {
  updater->answer = std::optional<Release>(release("0.3.1"));
  updater->install_answer = {};
  bool answered = false;
  // The references are passed as parameters and not captured: captures live in the lambda object,
  // which a suspended coroutine may outlive, while app and answered last until the test ends.
  auto installing = [](App& app, bool& answered) -> Task<> {
    (void)co_await install_update(app);
    answered = true;
  };
  TaskHandle task = app.runtime().spawn(installing(app, answered));
  // The restart is the last visible step, so the install record and both log lines are complete
  // once the count reaches 1.
  ASSERT_TRUE(fakes::wait_until([&] { return restarts == 1; }));
  EXPECT_EQ(updater->installs, std::vector<std::string>{"0.3.1"});
  EXPECT_EQ(flow_log(), "info downloading v0.3.1...\ninfo update installed, restarting...\n");
  EXPECT_FALSE(task.finished());
  task.abort();
  // Waiting for the end makes it correct to read answered, and ensures that the task no longer
  // refers to this test's locals when they go.
  ASSERT_TRUE(fakes::wait_until([&] { return task.finished(); }));
  EXPECT_FALSE(answered);
  EXPECT_EQ(restarts, 1);
}

// The plug-in's restart only marks itself and ends the program; the installed program replaces
// the process later, from the thread that finishes the shutdown.
TEST(UpdaterPluginRestart, RestartsOnlyAfterTheProgramEndedAndOnlyWhenAsked) {
  auto installer = std::make_shared<fakes::FakeUpdateInstaller>();
  update::UpdaterPlugin plugin(nullptr, installer);
  int ended = 0;
  plugin.configure(nlohmann::ordered_json::object(), "0.2.9", [&ended] { ++ended; });
  // Empty means that nobody asked for a restart, which is different from a restart that was tried
  // and failed.
  EXPECT_FALSE(plugin.restart_if_asked().has_value());

  plugin.access()->restart();
  EXPECT_EQ(ended, 1);
  EXPECT_EQ(installer->restarts, 0) << "nothing is started before the shutdown";
  // The filled optional says that a restart was asked for, and the Result inside says how it went.
  // The fake's own error text shows that the installer was really reached.
  auto restarted = plugin.restart_if_asked();
  ASSERT_TRUE(restarted);
  EXPECT_EQ(restarted->error(), "the fake does not restart");
  EXPECT_EQ(installer->restarts, 1);
}

// A build without an update signing key: every way of asking says so in plain words, and the log
// notes it once, at INFO, instead of an error about the key's format at every start.
TEST(UpdatesNotSetUp, EveryFlowSaysSoAndTheLogNotesItOnce) {
  FakeApp app;
  app.manage(std::make_shared<AppState>());
  EXPECT_TRUE(create_tray(app, program_tray_actions()));
  update::UpdaterPlugin plugin(nullptr, std::make_shared<fakes::FakeUpdateInstaller>());
  nlohmann::ordered_json settings;
  // The address satisfies the https rule, so the endpoint cannot be the reason for the refusals
  // below.
  settings["endpoints"] = {"https://127.0.0.1:8788/api/v1/update/check"};
  settings["pubkey"] = "";
  plugin.configure(settings, "0.2.9", [] {});
  // The flows get the plug-in's own access here, so the sentence they report comes from the real
  // code for obtaining an updater.
  app.manage(plugin.access());

  // Capturing starts after configure, yet the note is still expected below: it is written at the
  // first request for the updater, not during configuration.
  fakes::LogCapture log;
  ASSERT_TRUE(fakes::block_on(app.runtime(), startup_update_check(app, std::chrono::seconds(0))));
  ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
  ASSERT_TRUE(fakes::block_on(app.runtime(), manual_update_check(app)));
  // Three checks give two notifications because the one at startup stays silent. The title is the
  // plain one, without the "Error" that other failures to obtain the updater carry.
  EXPECT_EQ(app.notifier().shown, (std::vector<FakeNotifier::Shown>{
                                      {"LarkScrib", "Updates are not set up in this build"},
                                      {"LarkScrib", "Updates are not set up in this build"}}));
  // The commands answer with the bare sentence, without the "updater init failed:" prefix.
  EXPECT_EQ(invoke_async(app, "check_for_update_info")->second,
            "Updates are not set up in this build");
  EXPECT_EQ(invoke_async(app, "install_update")->second, "Updates are not set up in this build");

  std::istringstream lines(log.text());
  std::string line, kept;
  while (std::getline(lines, line))
    if (!line.starts_with("debug ") && !line.starts_with("info notification:")) kept += line + "\n";
  // The note stands before both manual checks, so the startup check caused it, and the four later
  // requests did not repeat it.
  EXPECT_EQ(kept,
            "info updates are not set up in this build: it has no update signing key\n"
            "info manual update check triggered\n"
            "info manual update check triggered\n");
  EXPECT_FALSE(app.windows().contains("update"));
}

}  // namespace
}  // namespace larkscrib
