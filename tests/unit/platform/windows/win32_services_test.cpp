// The Win32 services that need no desktop: folders, launch at login, data protection, child
// processes, the theme query and simulated keys.
#include <gtest/gtest.h>
// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <shellapi.h>

#include <cstdlib>
#include <vector>

#include "platform/child_process.h"
#include "platform/data_protection.h"
#include "platform/folders.h"
#include "platform/recording_hooks.h"
#include "platform/windows/command_line.h"
#include "platform/windows/run_key_autostart.h"
#include "platform/windows/send_input_keyboard.h"
#include "platform/windows/win32_text.h"
#include "tray/tray_icons.h"
#include "under_wine.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;

// The expected paths are made canonical too, because one folder can be spelled in several ways and
// paths compare by their text.
TEST(WindowsFolders, AreTheRoamingAndTemporaryFoldersOfTheUser) {
  const char* appdata = std::getenv("APPDATA");
  ASSERT_NE(appdata, nullptr);
  EXPECT_EQ(fs::weakly_canonical(config_home().value()), fs::weakly_canonical(appdata));
  EXPECT_EQ(fs::weakly_canonical(private_runtime_dir().value()),
            fs::weakly_canonical(fs::temp_directory_path()));
  EXPECT_FALSE(state_home().has_value());
}

// Runs the autostart against a key of the test's own, so the user's real Run key is never touched.
// The process id in its name keeps test programs that run at the same time apart, and TearDown
// drops the key even when an assertion ended the test early.
class RunKey : public ::testing::Test {
 protected:
  void TearDown() override { ::RegDeleteTreeW(HKEY_CURRENT_USER, key_.c_str()); }

  std::wstring value() {
    wchar_t data[512];
    // The size goes in as bytes, not characters: 512 characters of two bytes are 1024.
    // RegGetValueW terminates the string itself, so data can be returned as it is.
    DWORD size = sizeof(data);
    if (::RegGetValueW(HKEY_CURRENT_USER, key_.c_str(), L"LarkScrib", RRF_RT_REG_SZ, nullptr, data,
                       &size) != ERROR_SUCCESS) {
      return L"<none>";
    }
    return data;
  }

  std::wstring key_ = L"Software\\LarkScribTest\\Run" + std::to_wstring(::GetCurrentProcessId());
  // Must stay below key_: members are initialised in the order of their declaration, and this one
  // reads key_.
  std::unique_ptr<Autostart> autostart_ = win32::make_run_key_autostart(
      key_, L"LarkScrib", LR"(C:\Program Files\LarkScrib\larkscrib.exe)");
};

TEST_F(RunKey, EnableWritesTheQuotedProgramAndDisableRemovesIt) {
  EXPECT_FALSE(autostart_->is_enabled().value());
  ASSERT_TRUE(autostart_->enable().ok());
  EXPECT_TRUE(autostart_->is_enabled().value());
  EXPECT_EQ(value(), LR"("C:\Program Files\LarkScrib\larkscrib.exe")");
  ASSERT_TRUE(autostart_->enable().ok());  // again: still one value

  ASSERT_TRUE(autostart_->disable().ok());
  EXPECT_FALSE(autostart_->is_enabled().value());
  EXPECT_EQ(value(), L"<none>");
  EXPECT_TRUE(autostart_->disable().ok());  // nothing to remove
}

TEST(Dpapi, OpensWhatItSealedAndRefusesDamagedData) {
  auto protection = make_data_protection();
  const std::string key = "sk-\x01\x00\xff secret";
  auto sealed = protection->protect(key);
  ASSERT_TRUE(sealed.ok()) << sealed.error();
  EXPECT_EQ(sealed->find("secret"), std::string::npos);
  EXPECT_EQ(protection->unprotect(*sealed).value(), key);
  EXPECT_EQ(protection->unprotect(protection->protect("").value()).value(), "");

  EXPECT_FALSE(protection->unprotect("not sealed").ok());

  // The skip returns from the test, so under Wine the checks above still count and only the damage
  // below is left out.
  if (testing::running_under_wine()) {
    GTEST_SKIP() << "Wine's DPAPI carries no integrity check: it opens damaged data";
  }
  std::string damaged = *sealed;
  damaged[damaged.size() / 2] ^= 0x5a;
  EXPECT_FALSE(protection->unprotect(damaged).ok());
}

// CommandLineToArgvW parses as the C runtime does, so it checks the quoting independently.
std::vector<std::string> parsed(const std::wstring& line) {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(line.c_str(), &count);
  std::vector<std::string> result;
  // Element 0 is the program name, which follows other quoting rules, so only the arguments are
  // returned.
  for (int i = 1; i < count; ++i) result.push_back(win32::narrow(args[i]));
  ::LocalFree(args);
  return result;
}

TEST(CommandLine, EveryArgumentArrivesUnchanged) {
  const std::vector<std::string> cases = {"plain",
                                          "two words",
                                          "",
                                          "\"quoted\"",
                                          R"(back\slash)",
                                          R"(trailing\)",
                                          R"(trail space\ )",
                                          R"(\"mixed\\")",
                                          "tab\there",
                                          "ünïcödé ✓",
                                          R"(C:\path with\)",
                                          R"(HKCU\Software\Themes\Personalize)"};
  for (const auto& argument : cases) {
    // The second argument shows where the first one ends: an empty argument that vanished, or one
    // that swallowed its neighbour, would change the list.
    EXPECT_EQ(parsed(win32::command_line("reg", {argument, "next"})),
              (std::vector<std::string>{argument, "next"}))
        << argument;
  }
}

TEST(ChildProcess, CapturesStandardOutputOnlyAndFailsForAMissingProgram) {
  auto output = run_capturing_output("cmd", {"/c", "echo out& echo err 1>&2"});
  ASSERT_TRUE(output.ok()) << output.error();
  EXPECT_NE(output->find("out"), std::string::npos);
  EXPECT_EQ(output->find("err"), std::string::npos);
  EXPECT_FALSE(run_capturing_output("no-such-program-larkscrib", {}).ok());
}

// Works on the real theme value of the current user. SetUp notes the value and whether there was
// one; TearDown puts it back or deletes what the test left, so an absent value does not turn into
// a stored 0.
class ThemeQuery : public ::testing::Test {
 protected:
  static constexpr const wchar_t* kKey =
      L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

  void SetUp() override {
    DWORD size = sizeof(saved_);
    had_value_ = ::RegGetValueW(HKEY_CURRENT_USER, kKey, L"SystemUsesLightTheme", RRF_RT_REG_DWORD,
                                nullptr, &saved_, &size) == ERROR_SUCCESS;
  }
  void TearDown() override {
    if (had_value_) {
      set(saved_);
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"SystemUsesLightTheme");
    }
  }
  // Returns void because ASSERT_EQ needs that. A failure ends only this helper, and the calling
  // test goes on.
  static void set(DWORD light) {
    ASSERT_EQ(::RegSetKeyValueW(HKEY_CURRENT_USER, kKey, L"SystemUsesLightTheme", REG_DWORD, &light,
                                sizeof(light)),
              ERROR_SUCCESS);
  }

  bool had_value_ = false;
  DWORD saved_ = 0;
};

TEST_F(ThemeQuery, TheRegistryValueChoosesTheIdleIcon) {
  set(0);
  // The data pointers are compared, not the bytes, so the query must hand out the very same array.
  EXPECT_EQ(system_tray_png().data(), tray_icon_dark.data());
  set(1);
  EXPECT_EQ(system_tray_png().data(), tray_icon_light.data());
  ::RegDeleteKeyValueW(HKEY_CURRENT_USER, kKey, L"SystemUsesLightTheme");
  // A missing value counts as light, whereas a query that failed falls back to the dark icon.
  EXPECT_EQ(system_tray_png().data(), tray_icon_light.data());
  EXPECT_EQ(idle_icon_for_registry(fail("cannot start reg")).data(), tray_icon_dark.data());
}

struct SentKey {
  WORD code;
  bool up;
  bool operator==(const SentKey&) const = default;
};

TEST(SendInputKeyboard, SendsVirtualKeyCodesAndReleasesHeldKeysWhenDiscarded) {
  std::vector<SentKey> sent;
  bool refuse = false;
  auto factory = win32::make_send_input_keyboard_factory([&](std::span<INPUT> inputs) -> UINT {
    // SendInput reports how many events it inserted, so 0 stands for a refusal; returning before
    // the loop keeps refused events out of sent.
    if (refuse) return 0;
    for (const INPUT& input : inputs) {
      EXPECT_EQ(input.type, static_cast<DWORD>(INPUT_KEYBOARD));
      sent.push_back({input.ki.wVk, (input.ki.dwFlags & KEYEVENTF_KEYUP) != 0});
    }
    return static_cast<UINT>(inputs.size());
  });
  {
    auto keyboard = factory->create().value();
    ASSERT_TRUE(keyboard->release(Key::Shift).ok());
    ASSERT_TRUE(keyboard->press(Key::Control).ok());
    ASSERT_TRUE(keyboard->click(Key::V).ok());
    refuse = true;
    EXPECT_FALSE(keyboard->press(Key::Shift).ok());  // refused: not held
    // Accept again before the scope ends, because the keyboard sends the releases of held keys
    // when it is destroyed.
    refuse = false;
  }
  // Shift up comes from the explicit release, sent though no press came before it; then Control
  // down, V down and up, and last Control up from the destructor. The refused Shift press leaves
  // no second Shift up at the end.
  const std::vector<SentKey> expected = {
      {0x10, true}, {0x11, false}, {0x56, false}, {0x56, true}, {0x11, true}};
  EXPECT_EQ(sent, expected);
}

TEST(RecordingHooks, AskTheSystemNothing) {
  auto hooks = make_recording_hooks();
  EXPECT_EQ(hooks->check_mic_permission(), std::nullopt);
  EXPECT_EQ(hooks->active_window_label(), "Active Window");
}

}  // namespace
}  // namespace larkscrib::platform
