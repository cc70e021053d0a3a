// The desktop's default handlers, with a handler of the test's own for web and mail addresses.
#include "platform/url_opener.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fakes/temp_folder.h"
#include "integration/support/poll.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text;
}

// Installs, in a private data and configuration folder, a handler that appends every address
// it is given to "opened.txt".
class UrlOpenerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto& root = folder.path();
    auto script = root / "handler.sh";
    write(script, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + opened.string() + "'\n");
    fs::permissions(script, fs::perms::owner_all);
    write(root / "data/applications/larkscrib-test-handler.desktop",
          "[Desktop Entry]\nType=Application\nName=Test handler\nExec=" + script.string() +
              " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/mailto;\n");
    write(root / "config/mimeapps.list",
          "[Default Applications]\nx-scheme-handler/https=larkscrib-test-handler.desktop\n"
          "x-scheme-handler/mailto=larkscrib-test-handler.desktop\n");
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root / "none").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_CONFIG_DIRS", (root / "none").c_str(), 1);
  }

  // The addresses the handler has received, once `count` have arrived (each handler writes its
  // whole line at once) or the hang guard has passed.
  std::vector<std::string> received(std::size_t count) {
    std::vector<std::string> lines;
    testing::poll_until([&] {
      lines.clear();
      std::ifstream in(opened);
      for (std::string line; std::getline(in, line);) lines.push_back(line);
      return lines.size() >= count;
    });
    return lines;
  }

  testing::TempFolder folder;
  fs::path opened = folder.path() / "opened.txt";
};

TEST_F(UrlOpenerTest, HandsAddressesToTheDefaultHandlerOfTheirScheme) {
  auto opener = make_url_opener();
  ASSERT_TRUE(opener->open("https://larkscrib.app/about?a=1&b=2"));
  ASSERT_TRUE(opener->open("mailto:help@larkscrib.app"));
  auto lines = received(2);
  std::sort(lines.begin(), lines.end());  // the two handlers run side by side
  EXPECT_EQ(lines, (std::vector<std::string>{"https://larkscrib.app/about?a=1&b=2",
                                             "mailto:help@larkscrib.app"}));
}

TEST_F(UrlOpenerTest, AnAddressWithoutAHandlerFails) {
  auto opened = make_url_opener()->open("larkscrib-nothing:anything");
  ASSERT_FALSE(opened);
  EXPECT_TRUE(opened.error().starts_with("failed to open larkscrib-nothing:anything: "))
      << opened.error();
  EXPECT_GT(opened.error().size(),
            std::string("failed to open larkscrib-nothing:anything: ").size());
}

}  // namespace
}  // namespace larkscrib::platform
