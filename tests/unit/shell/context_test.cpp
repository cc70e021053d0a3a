/*
 * Tests the context that the program starts from, with its identity, package data, build settings,
 * permissions, updater settings, icon and assets, and the parsers for web addresses and versions.
 * one_page_table() supplies a one-file asset table whose bytes live in the caller's `storage`, so
 * that vector must outlive the context. generated_context() hands a failure back as a Result,
 * while build_on_context_thread() ends the process with code 101, which is why death tests cover
 * it.
 */
#include "shell/context.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>

namespace larkscrib::shell {
namespace {

// Fills `storage` with the compressed page and returns a table that refers to it. The caller must
// keep the vector alive and unchanged while the table, or a context that took it over, is in use.
AssetTable one_page_table(std::vector<std::uint8_t>& storage) {
  const std::string_view page = "<p>page</p>";
  storage.resize(BrotliEncoderMaxCompressedSize(page.size()) + 16);
  std::size_t size = storage.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, page.size(),
                        reinterpret_cast<const std::uint8_t*>(page.data()), &size, storage.data());
  storage.resize(size);
  return AssetTable({{"/index.html", storage}}, {});
}

TEST(GeneratedContext, CarriesIdentityPackageAndTheGivenAssets) {
  std::vector<std::uint8_t> storage;
  Result<Context> context = generated_context(one_page_table(storage));
  ASSERT_TRUE(context.ok()) << context.error();

  EXPECT_EQ(context->identity.product_name, "larkscrib");
  EXPECT_EQ(context->identity.version, "0.2.9");
  EXPECT_EQ(context->identity.identifier, "app.larkscrib");
  EXPECT_EQ(context->package.name, "larkscrib");
  // The same 0.2.9 as in the identity, here taken apart into numbers with empty pre-release and
  // build parts; a new version changes both expectations.
  EXPECT_EQ(context->package.version, (SemanticVersion{0, 2, 9, "", ""}));
  EXPECT_EQ(context->package.description.size(), 87u);

  // The permission authority holds the whole catalogue and the program's grant.
  EXPECT_EQ(context->permissions.catalogue().size(), 17u);
  EXPECT_EQ(context->permissions.grant(), app_capability());

  // The table has no /settings, so this goes through the fallback to /index.html.
  Result<ServedAsset> page = context->assets.serve("/settings");
  ASSERT_TRUE(page.ok());
  EXPECT_EQ(page->bytes, "<p>page</p>");
}

TEST(GeneratedContext, CarriesTheBuildSettingsThatOnlyPackagingAndDevelopmentRead) {
  std::vector<std::uint8_t> storage;
  Result<Context> context = generated_context(one_page_table(storage));
  ASSERT_TRUE(context.ok()) << context.error();

  EXPECT_EQ(context->build.development_address, (WebAddress{"http", "localhost", 1420, "/"}));
  EXPECT_EQ(context->build.frontend_folder, "../dist");
  EXPECT_EQ(
      context->build.bundle_icons,
      (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                "icons/icon.icns", "icons/icon.ico"}));
  EXPECT_FALSE(context->package.authors.empty());
}

TEST(WebAddress, TakesAnAbsoluteAddressApartAndRefusesTheRest) {
  // Without a port the scheme decides, here 443 for https. In the next case the written port wins
  // and the missing path becomes "/".
  EXPECT_EQ(*parse_web_address("https://example.org/a/b"),
            (WebAddress{"https", "example.org", 443, "/a/b"}));
  EXPECT_EQ(*parse_web_address("http://127.0.0.1:8787"),
            (WebAddress{"http", "127.0.0.1", 8787, "/"}));
  // Refused in turn for being empty, for having no "://", for being a bare path, for an empty host
  // and for a port above 65535.
  for (const char* refused : {"", "localhost:1420/", "/index.html", "http://", "http://h:99999/"}) {
    EXPECT_FALSE(parse_web_address(refused).ok()) << refused;
  }
}

TEST(GeneratedContext, UpdaterSettingsHoldOneEndpointThenThePublicKey) {
  std::vector<std::uint8_t> storage;
  Result<Context> context = generated_context(one_page_table(storage));
  ASSERT_TRUE(context.ok());

  ASSERT_EQ(context->plugin_settings.size(), 1u);
  const nlohmann::ordered_json& updater = context->plugin_settings.at("updater");
  std::vector<std::string> keys;
  // An ordered_json object walks in order of insertion and not sorted, so this shows the order in
  // which the settings were written.
  for (const auto& [key, value] : updater.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"endpoints", "pubkey"}));

  ASSERT_EQ(updater["endpoints"].size(), 1u);
  // The placeholders in double braces are still unfilled at this point; the context carries the
  // address as a template.
  EXPECT_EQ(
      updater["endpoints"][0],
      std::string(TEST_UPDATER_URL) +
          "/api/v1/update/check?current_version={{current_version}}&target={{target}}-{{arch}}");
  EXPECT_EQ(updater["pubkey"], TEST_UPDATER_PUBKEY);
}

TEST(GeneratedContext, WindowIconIsOpaqueGreyFiveBarMark) {
  std::vector<std::uint8_t> storage;
  Result<Context> context = generated_context(one_page_table(storage));
  ASSERT_TRUE(context.ok());
  const auto rgba = context->default_window_icon.rgba;
  // 16 by 16 pixels of 4 bytes make 1024. The index arithmetic below relies on it, so another size
  // ends the test here.
  ASSERT_EQ(rgba.size(), 1024u);

  // Reads the red byte as the brightness, which is enough because the loop below requires red,
  // green and blue to be equal. Pixel (4, 8) starts at (8 * 16 + 4) * 4 = 528.
  auto level = [&](int x, int y) { return rgba[(y * 16 + x) * 4]; };
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      const auto* pixel = &rgba[(y * 16 + x) * 4];
      ASSERT_EQ(pixel[3], 255) << x << "," << y;
      ASSERT_TRUE(pixel[0] == pixel[1] && pixel[1] == pixel[2]) << x << "," << y;
      ASSERT_EQ(level(x, y), level(x, 15 - y)) << "not mirror-symmetric at " << x << "," << y;
    }
  }
  // Lit rows per bar, counting only fully lit pixels, and each bar's brightness.
  std::vector<int> heights, peaks;
  for (int x : {1, 4, 7, 10, 13}) {
    int lit = 0, peak = 0;
    for (int y = 0; y < 16; ++y) {
      // The threshold keeps dim edge pixels out of the height, while the peak takes in the whole
      // column.
      if (level(x, y) > 128) ++lit;
      peak = std::max<int>(peak, level(x, y));
    }
    heights.push_back(lit);
    peaks.push_back(peak);
  }
  EXPECT_EQ(heights, (std::vector<int>{4, 8, 10, 8, 4}));
  // max_element returns the first of equal maxima, so index 2 means that the middle bar is
  // brighter than the two before it and at least as bright as the two after it.
  EXPECT_EQ(std::max_element(peaks.begin(), peaks.end()) - peaks.begin(), 2);
  for (int x : {0, 3, 6, 9, 12, 15}) EXPECT_EQ(level(x, 8), 0) << "gap column " << x;
}

TEST(SemanticVersion, ParsesReleaseAndPreReleaseFormsOnly) {
  EXPECT_EQ(parse_semantic_version("0.2.9"), (SemanticVersion{0, 2, 9, "", ""}));
  EXPECT_EQ(parse_semantic_version("10.20.30-rc.1+build.5"),
            (SemanticVersion{10, 20, 30, "rc.1", "build.5"}));
  // These cover missing and extra parts, a leading zero, letters, an empty pre-release, build or
  // dotted identifier, a "v" prefix, a minus sign and a number too large for 64 bits.
  for (std::string_view bad : {"", "0.2", "0.2.9.1", "01.2.3", "1.2.x", "1.2.3-", "1.2.3+", "1..3",
                               "1.2.3-a..b", "v1.2.3", "1.2.-3", "1.2.99999999999999999999"}) {
    EXPECT_EQ(parse_semantic_version(bad), std::nullopt) << bad;
  }
}

TEST(ContextThread, RunsTheWorkOnANamedLargeStackThreadAndWaitsForIt) {
  // The work writes these three through references and the test reads them without a lock, which
  // is sound only because the call returns after the thread has finished.
  std::size_t stack_size = 0;
  // Linux limits a thread name to 15 characters and a terminating zero, so 16 bytes hold any name.
  char name[16] = {};
  bool done = false;
  auto ran = run_on_thread_with_stack("app-context", 12 * 1024 * 1024, [&] {
    pthread_attr_t attributes;
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_size);  // above the default 8 MiB
    pthread_attr_destroy(&attributes);
    pthread_getname_np(pthread_self(), name, sizeof name);
    done = true;
  });
  ASSERT_TRUE(ran.ok()) << ran.error();
  EXPECT_TRUE(done);
  EXPECT_GE(stack_size, 12u * 1024 * 1024);
  EXPECT_STREQ(name, "app-context");

  // The work must not run here: `done` keeps the true from the first call, and the error is the
  // system's text for EINVAL.
  auto refused = run_on_thread_with_stack("app-context", 1, [&] { done = false; });
  ASSERT_FALSE(refused.ok());  // below the minimum
  EXPECT_EQ(refused.error(), std::strerror(EINVAL));
  EXPECT_TRUE(done);
}

TEST(ContextThread, AnExceptionOfTheWorkReachesTheCaller) {
  // An int is thrown because it is no std::exception; code that caught only those would not carry
  // it over to the caller.
  EXPECT_THROW((void)run_on_thread_with_stack("app-context", 1 << 20, [] { throw 42; }), int);
}

TEST(ContextThreadDeathTest, EveryFailureEndsWithCode101AfterOneLine) {
  // The statement runs in a child process, whose exit code and error output are then matched. A
  // thrown int has no what() text, so the line stops after "creation"; the runtime_error below
  // adds ": no icon".
  EXPECT_EXIT(build_on_context_thread([]() -> Result<Context> { throw 42; }),
              ::testing::ExitedWithCode(101),
              "^the generated context panicked during its creation\n$");
  EXPECT_EXIT(
      build_on_context_thread([]() -> Result<Context> { throw std::runtime_error("no icon"); }),
      ::testing::ExitedWithCode(101),
      "^the generated context panicked during its creation: no icon\n$");
  // A returned failure gets a different line from a thrown one.
  EXPECT_EXIT(build_on_context_thread([]() -> Result<Context> { return fail("bad version"); }),
              ::testing::ExitedWithCode(101),
              "^failed to build the application context: bad version\n$");
}

// Address space capped just above what the process uses: the 8 MiB stack cannot be mapped.
void cap_address_space() {
  // The first number in statm is the size of the address space in pages. With 5,000 pages of 4096
  // bytes, `used` is 20,480,000, and the added 2 MiB gives a cap of 22,577,152 bytes.
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  statm >> pages;
  const rlim_t used = pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
  // The hard limit drops along with the soft one, so an ordinary process cannot raise it again.
  // Call this only inside the child process of a death test.
  const rlimit limit{used + (2 << 20), used + (2 << 20)};
  ::setrlimit(RLIMIT_AS, &limit);
}

TEST(ContextThreadDeathTest, AThreadThatCannotBeCreatedIsFatalWithTheSystemError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizers reserve address space of their own";
#endif
  // A stack that cannot be mapped comes back from thread creation as EAGAIN, and the message must
  // carry that text.
  const std::string expected =
      std::string("^unable to create thread with 8MiB stack: ") + std::strerror(EAGAIN);
  EXPECT_EXIT(
      {
        cap_address_space();
        build_on_context_thread([]() -> Result<Context> { return fail("never built"); });
      },
      ::testing::ExitedWithCode(101), expected);
}

TEST(ContextThread, BuildsTheContextOnItsThread) {
  std::vector<std::uint8_t> storage;
  // The context outlives the thread that built it, and get() then reads `storage` through it.
  Context context = build_generated_context(one_page_table(storage));
  EXPECT_EQ(context.identity.identifier, "app.larkscrib");
  EXPECT_TRUE(context.assets.get("/index.html").has_value());
}

}  // namespace
}  // namespace larkscrib::shell
