// The launch-at-login plug-in's page commands, through the shell's dispatch and the program's
// grant.
#include "shell/launch_at_login_plugin.h"

#include <gtest/gtest.h>

#include "fakes/fake_autostart.h"
#include "queue_shell.h"
#include "shell/context.h"

namespace larkscrib::shell {
namespace {

using shell_testing::call;
using shell_testing::decode_reply;
using shell_testing::PageReply;
using shell_testing::QueueShell;

TEST(LaunchAtLoginPlugin, PagesSwitchAndReadTheEntry) {
  // Declared before the shell, which is given its address, so that it is destroyed after it.
  const PermissionAuthority authority{permission_catalogue(), app_capability()};
  QueueShell shell;
  shell.set_permission_authority(&authority);
  // The plug-in owns the fake; this pointer only looks into it and is set when the factory runs,
  // which must have happened by the end of setup_plugins().
  fakes::FakeAutostart* entry = nullptr;
  shell.add_plugin(std::make_unique<LaunchAtLoginPlugin>([&entry] {
    auto made = std::make_unique<fakes::FakeAutostart>();
    entry = made.get();
    return made;
  }));
  ASSERT_TRUE(shell.setup_plugins());
  ASSERT_NE(entry, nullptr);
  WindowOptions settings;
  settings.label = "settings";
  ASSERT_TRUE(shell.build_window(settings));
  std::uint64_t id = 0;
  // Sends one command from the settings window and decodes the reply. Clearing the scripts first
  // makes the count of one meaningful, and a missing reply becomes a failed PageReply, so the
  // vector is not read while empty.
  auto ask = [&](std::string_view cmd) {
    shell.scripts.clear();
    shell.page_sends("settings", call(++id, cmd, nlohmann::json::object()));
    shell.drain();
    EXPECT_EQ(shell.scripts.size(), 1u) << cmd;
    return shell.scripts.empty() ? PageReply{0, false, nullptr}
                                 : decode_reply(shell.scripts.back().text);
  };

  struct Step {
    const char* cmd;
    bool ok;
    nlohmann::json value;
  };
  // The steps share one entry, so their order matters: it reads off, on after enable, and off
  // after disable.
  const Step steps[] = {
      {"plugin:autostart|is_enabled", true, false}, {"plugin:autostart|enable", true, nullptr},
      {"plugin:autostart|is_enabled", true, true},  {"plugin:autostart|disable", true, nullptr},
      {"plugin:autostart|is_enabled", true, false},
  };
  for (const Step& step : steps) {
    PageReply reply = ask(step.cmd);
    EXPECT_EQ(reply.ok, step.ok) << step.cmd;
    EXPECT_EQ(reply.value, step.value) << step.cmd;
  }
  // The entry is off after the last step and must stay off when enabling fails; the page gets the
  // fake's text unchanged.
  entry->fail_enable("read-only folder");
  PageReply refused = ask("plugin:autostart|enable");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "read-only folder");
  EXPECT_FALSE(entry->entry());
  EXPECT_FALSE(ask("plugin:autostart|toggle").ok);
}

}  // namespace
}  // namespace larkscrib::shell
