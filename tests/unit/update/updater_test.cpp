/*
 * Checks how an updater picks a newer release from a manifest and installs a package only when its
 * signature verifies and names the offered version. The tests fill a table of canned replies, run
 * check() or download_and_install(), then look at the error text, the addresses asked and the
 * packages installed. Most calls build a fresh Updater, but the fetcher and the installer belong
 * to the fixture, so replies and installed packages carry over from one call to the next within a
 * test.
 */
#include "update/updater.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "fakes/fake_update_installer.h"
#include "fakes/minisign_tool.h"

namespace larkscrib::update {
namespace {

using ::testing::HasSubstr;

// Answers from a table of addresses; records what was asked.
class TableFetcher final : public HttpsFetcher {
 public:
  // The address is recorded before the lookup, so a request that fails still counts as asked. An
  // address without an entry fails like a dead connection, not like an HTTP error status. A body
  // exactly as long as the limit passes.
  Result<HttpsReply> get(const std::string& url, std::size_t limit) override {
    asked.push_back(url);
    auto found = replies.find(url);
    if (found == replies.end()) return fail("request to " + url + " failed: no such host");
    if (found->second.body.size() > limit) return fail("larger than the limit");
    return found->second;
  }
  // Goes through get(), so downloads share its table, record and limit. The body is written
  // whatever the status: a 404 comes back as a successful Result holding 404, and rejecting it is
  // left to the updater.
  Result<long> download(const std::string& url, std::size_t limit, std::FILE* into) override {
    auto reply = get(url, limit);
    if (!reply) return fail(reply.error());
    std::fwrite(reply->body.data(), 1, reply->body.size(), into);
    return reply->status;
  }
  std::map<std::string, HttpsReply> replies;
  std::vector<std::string> asked;
};

constexpr const char* kEndpoint =
    "https://updates.test/check?current_version={{current_version}}&target={{target}}-{{arch}}";
// kEndpoint with the fixture's 0.2.9, linux and x86_64 filled in. The table matches whole
// addresses, so a placeholder expanded wrongly would find no reply.
constexpr const char* kAsked =
    "https://updates.test/check?current_version=0.2.9&target=linux-x86_64";
constexpr const char* kPackageUrl = "https://updates.test/larkscrib-0.3.0.tar.gz";

// Both arguments are pasted into the JSON unescaped, so a quote, backslash or line break in them
// would spoil the document. The single platform key has to match the target and arch given in
// make().
std::string manifest(const std::string& version, const std::string& signature) {
  return R"({"version": ")" + version + R"(", "notes": "n", "pub_date": "2026-12-01T00:00:00Z",
      "platforms": {"linux-x86_64": {"url": ")" +
         kPackageUrl + R"(", "signature": ")" + signature + R"("}}})";
}

class UpdaterTest : public ::testing::Test {
 protected:
  // Returns the Result itself so that a refused configuration can be examined; tests that expect a
  // working updater take value() at once. The running version is fixed at 0.2.9, which every offer
  // is compared with.
  Result<std::unique_ptr<Updater>> make(std::vector<std::string> endpoints = {kEndpoint}) {
    return Updater::create({std::move(endpoints), keys.public_key(), "0.2.9", {"linux", "x86_64"}},
                           fetcher, installer);
  }
  // Signed as the release tooling signs: the package's file name in the trusted comment.
  std::string signed_as(const std::string& version, const std::string& data, bool legacy = false) {
    // The tab between the two fields matters, because signed_package_version() finds no version
    // when a space stands there.
    return keys.sign(data, legacy, "timestamp:1766000000\tfile:larkscrib-" + version + ".tar.gz");
  }
  testing::MinisignKeys keys;
  // The fixture keeps its own share, so the record can still be read after the temporary Updater
  // of a call is gone.
  std::shared_ptr<TableFetcher> fetcher = std::make_shared<TableFetcher>();
  std::shared_ptr<fakes::FakeUpdateInstaller> installer =
      std::make_shared<fakes::FakeUpdateInstaller>();
  const std::string package = "the new program";
};

TEST_F(UpdaterTest, RefusesEndpointsThatAreNotHttpsAndUnusableKeys) {
  // The first endpoint is acceptable, so one insecure entry is enough to refuse the whole list.
  auto insecure = make({kEndpoint, "http://updates.test/check"});
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error(),
            "The configured updater endpoint must use a secure protocol like `https`.");
  EXPECT_FALSE(make({}));
  EXPECT_FALSE(
      Updater::create({{kEndpoint}, "", "0.2.9", {"linux", "x86_64"}}, fetcher, installer));
  // Creating an updater, or failing to, sends no request.
  EXPECT_TRUE(fetcher->asked.empty());
}

TEST_F(UpdaterTest, OffersOnlyANewerRelease) {
  // Measured against 0.2.9: the same version and 0.2.8 give no offer, while 0.3.0-rc.1 is offered
  // because it already ranks above 0.2.9. Status 204 means there is no update and is not an error.
  const struct {
    HttpsReply reply;
    std::optional<std::string> offered;
  } cases[] = {
      {{204, ""}, std::nullopt},
      {{200, manifest("0.2.9", "s")}, std::nullopt},
      {{200, manifest("0.2.8", "s")}, std::nullopt},
      {{200, manifest("0.3.0-rc.1", "s")}, "0.3.0-rc.1"},
      {{200, manifest("0.3.0", "s")}, "0.3.0"},
  };
  for (const auto& c : cases) {
    fetcher->replies[kAsked] = c.reply;
    // Two layers: the Result tells whether the check worked, the optional inside it whether there
    // is something to offer.
    auto checked = make().value()->check();
    ASSERT_TRUE(checked) << checked.error();
    EXPECT_EQ(checked->has_value(), c.offered.has_value()) << c.reply.body;
    if (c.offered && *checked) {
      EXPECT_EQ((*checked)->version, *c.offered);
    }
  }
  EXPECT_EQ(fetcher->asked.back(), kAsked);
}

TEST_F(UpdaterTest, CheckFailuresCarryTheCause) {
  // Each of these must come back as an error; an empty offer would look the same as being up to
  // date.
  const struct {
    HttpsReply reply;
    const char* cause;
  } cases[] = {
      {{500, "oops"}, "HTTP status 500"},
      {{200, "<html>"}, "not a JSON object"},
      {{200, manifest("latest", "s")}, "not a semantic version"},
      {{200, R"({"version": "0.3.0", "platforms": {}})"}, "platforms"},
  };
  for (const auto& c : cases) {
    fetcher->replies[kAsked] = c.reply;
    auto checked = make().value()->check();
    ASSERT_FALSE(checked) << c.cause;
    EXPECT_THAT(checked.error(), HasSubstr(c.cause));
  }
  // With the table empty the request itself fails, and the fetcher's own text must reach the
  // caller.
  fetcher->replies.clear();
  auto unreachable = make().value()->check();
  ASSERT_FALSE(unreachable);
  EXPECT_THAT(unreachable.error(), HasSubstr("no such host"));
}

TEST_F(UpdaterTest, ALaterEndpointAnswersWhenAnEarlierOneFails) {
  // kEndpoint gets no entry, so its request fails and only the second address can supply the
  // release.
  fetcher->replies["https://second.test/check"] = {200, manifest("0.3.0", "s")};
  auto checked = make({kEndpoint, "https://second.test/check"}).value()->check();
  ASSERT_TRUE(checked && *checked);
  EXPECT_EQ((*checked)->version, "0.3.0");
}

TEST_F(UpdaterTest, InstallsOnlyAPackageWhoseSignatureVerifies) {
  const std::string good = signed_as("0.3.0", package);
  std::string tampered = package;
  // Flips one bit, turning 't' (0x74) into 'T' (0x54), so the length stays the same and only the
  // signature can reveal the change.
  tampered[0] ^= 0x20;
  testing::MinisignKeys other;
  const struct {
    const char* name;
    std::string served;
    std::string signature;
  } refused[] = {
      {"tampered byte", tampered, good},
      {"another key", package,
       other.sign(package, false, "timestamp:1766000000\tfile:larkscrib-0.3.0.tar.gz")},
      {"truncated signature", package, good.substr(0, good.size() - 12)},
  };
  for (const auto& c : refused) {
    fetcher->replies[kPackageUrl] = {200, c.served};
    Release release{"0.3.0", "", "", kPackageUrl, c.signature};
    auto installed = make().value()->download_and_install(release);
    ASSERT_FALSE(installed) << c.name;
    EXPECT_THAT(installed.error(), HasSubstr("refused")) << c.name;
  }
  // Has to come before the good install below, since the shared installer collects packages over
  // the whole test.
  EXPECT_TRUE(installer->installed.empty());

  fetcher->replies[kPackageUrl] = {200, package};
  auto installed = make().value()->download_and_install({"0.3.0", "", "", kPackageUrl, good});
  ASSERT_TRUE(installed) << installed.error();
  EXPECT_EQ(installer->installed, std::vector<std::string>{package});
}

// The manifest is not signed; the signed comment is what ties the package to a version, so an
// old package cannot be offered again as a newer one.
TEST_F(UpdaterTest, InstallsOnlyAPackageSignedAsTheOfferedVersion) {
  fetcher->replies[kPackageUrl] = {200, package};
  // The offer is always 9.9.9 and the bytes are correctly signed, so only the version in the
  // comment can cause a refusal. It must be equal, not just recent enough: 10.0.0 is refused as
  // well as 0.1.0. The error has to show both versions where one could be read.
  const struct {
    const char* name;
    std::string signature;
    std::vector<const char*> said;
  } refused[] = {
      {"an older release", signed_as("0.1.0", package), {"signed as version 0.1.0", "9.9.9"}},
      {"a newer release", signed_as("10.0.0", package), {"10.0.0", "9.9.9"}},
      {"a pre-release", signed_as("9.9.9-rc.1", package), {"9.9.9-rc.1", "9.9.9"}},
      {"no file named", keys.sign(package, false, "larkscrib test"), {"names no version", "9.9.9"}},
      {"another kind of file",
       keys.sign(package, false, "timestamp:1\tfile:larkscrib-9.9.9.zip"),
       {"names no version"}},
  };
  for (const auto& c : refused) {
    auto installed =
        make().value()->download_and_install({"9.9.9", "", "", kPackageUrl, c.signature});
    ASSERT_FALSE(installed) << c.name;
    EXPECT_THAT(installed.error(), HasSubstr("the package was refused: ")) << c.name;
    for (const char* text : c.said) EXPECT_THAT(installed.error(), HasSubstr(text)) << c.name;
  }
  EXPECT_TRUE(installer->installed.empty());

  // Both signature forms must install, which leaves two entries in the shared installer.
  for (bool legacy : {false, true}) {
    auto installed = make().value()->download_and_install(
        {"9.9.9", "", "", kPackageUrl, signed_as("9.9.9", package, legacy)});
    ASSERT_TRUE(installed) << installed.error();
  }
  EXPECT_EQ(installer->installed, (std::vector<std::string>{package, package}));
}

TEST(SignedPackageVersion, ReadsTheVersionFromTheSignedFileName) {
  // Fields are split at tabs, and the version is what stands between "larkscrib-" and ".tar.gz" in
  // the file field. The field may come first or later, but two of them give no version, even
  // though each is well formed. With a space for the tab, the text is one field starting with
  // "timestamp:", so nothing is found.
  const struct {
    const char* comment;
    std::optional<std::string> version;
  } cases[] = {
      {"timestamp:1766000000\tfile:larkscrib-0.3.0.tar.gz\thashed", "0.3.0"},
      {"timestamp:1766000000\tfile:larkscrib-0.3.0.tar.gz", "0.3.0"},
      {"file:larkscrib-1.0.0-rc.1+build.5.tar.gz", "1.0.0-rc.1+build.5"},
      {"file:larkscrib-.tar.gz", std::nullopt},
      {"file:other-0.3.0.tar.gz", std::nullopt},
      {"file:dir/larkscrib-0.3.0.tar.gz", std::nullopt},
      {"timestamp:1766000000 file:larkscrib-0.3.0.tar.gz", std::nullopt},
      {"file:larkscrib-0.3.0.tar.gz\tfile:larkscrib-0.1.0.tar.gz", std::nullopt},
      {"larkscrib-0.3.0.tar.gz", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signed_package_version(c.comment), c.version) << c.comment;
}

// Nothing is downloaded for a copy of the program that an update may not replace.
TEST_F(UpdaterTest, AsksTheInstallationBeforeDownloading) {
  installer->installation_error = "installed by the package manager";
  // Package and signature are both good, so the installer's objection is the only thing that can
  // stop this update.
  fetcher->replies[kPackageUrl] = {200, package};
  auto installed = make().value()->download_and_install(
      {"0.3.0", "", "", kPackageUrl, signed_as("0.3.0", package)});
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "installed by the package manager");
  EXPECT_TRUE(fetcher->asked.empty());
}

TEST_F(UpdaterTest, DownloadFailuresInstallNothing) {
  const std::string signature = signed_as("0.3.0", package);
  fetcher->replies[kPackageUrl] = {404, "missing"};
  EXPECT_THAT(
      make().value()->download_and_install({"0.3.0", "", "", kPackageUrl, signature}).error(),
      HasSubstr("HTTP status 404"));
  const std::string plain = "http://updates.test/larkscrib-0.3.0.tar.gz";
  // The plain address does have a reply, so the failure must come from the check of the scheme and
  // not from an unknown host.
  fetcher->replies[plain] = {200, package};
  EXPECT_THAT(make().value()->download_and_install({"0.3.0", "", "", plain, signature}).error(),
              HasSubstr("not https"));
  // Now download and signature succeed, and the installer's error must come back unchanged.
  installer->install_error = "disk full";
  fetcher->replies[kPackageUrl] = {200, package};
  EXPECT_EQ(make().value()->download_and_install({"0.3.0", "", "", kPackageUrl, signature}).error(),
            "disk full");
  EXPECT_TRUE(installer->installed.empty());
}

}  // namespace
}  // namespace larkscrib::update
