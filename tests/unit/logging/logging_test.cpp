/*
 * Checks logging from the file name and line layout up to the installed process-wide logger. The
 * DailyFile tests give the sink a clock of their own, so a day can pass without waiting, and then
 * inspect the names, contents and modes of the files in a scratch folder. The init_logging tests
 * run in child processes and report through exit code and stderr, because that call can succeed
 * only once per process.
 */
#include "logging/logging.h"

#include <gtest/gtest.h>
#include <spdlog/logger.h>
#include <spdlog/spdlog.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "fakes/file_mode.h"
#include "fakes/temp_folder.h"
#include "logging/daily_file_sink.h"

namespace larkscrib::logging {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;
using namespace std::chrono_literals;

// Builds an instant from UTC calendar fields. sys_days counts from the epoch in UTC, so the local
// time zone does not move the result.
system_clock::time_point utc(int y, unsigned m, unsigned d, int hour = 0, int minute = 0,
                             int second = 0) {
  return std::chrono::sys_days(std::chrono::year(y) / m / d) + std::chrono::hours(hour) +
         std::chrono::minutes(minute) + std::chrono::seconds(second);
}

// Returns an empty string when the file cannot be opened, so a search in a missing file simply
// finds nothing.
std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Collects into a sorted set because directory iteration has no fixed order.
std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename());
  return names;
}

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = scratch_.path(); }

  // An older log file whose last write lies `age` in the past.
  void add_old_file(const std::string& name, std::chrono::hours age) {
    // The temporary stream closes at the end of this statement, so no later flush can overwrite
    // the write time set next.
    std::ofstream(folder_ / name) << "old\n";
    fs::last_write_time(folder_ / name, fs::file_time_type::clock::now() - age);
  }

  larkscrib::testing::TempFolder scratch_;  // of this process alone: test runs may overlap
  fs::path folder_;
};

// Sets the local time zone while alive.
class ScopedTimeZone {
 public:
  // Copies the old value, since the pointer from getenv may not survive the setenv that follows.
  // tzset makes the C library take up the new zone.
  explicit ScopedTimeZone(const char* zone) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", zone, 1);
    ::tzset();
  }
  // A variable that was unset before is removed again, not left behind as an empty string.
  ~ScopedTimeZone() {
    old_ ? ::setenv("TZ", old_->c_str(), 1) : ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> old_;
};

TEST(LogFileName, IsPrefixUtcDateAndSuffixInEveryTimeZone) {
  // Kiritimati is 14 hours ahead of UTC, Los Angeles 8 behind: either shifts most times of day
  // to another local date.
  for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles"}) {
    ScopedTimeZone local(zone);
    SCOPED_TRACE(zone);
    EXPECT_EQ(log_file_name(utc(2026, 1, 31, 8, 5, 9)), "larkscrib.2026-01-31.log");
    // In Kiritimati this instant is already 13:59:59 on 1 January 2027, so a name made from local
    // time would show the wrong year.
    EXPECT_EQ(log_file_name(utc(2026, 12, 31, 23, 59, 59)), "larkscrib.2026-12-31.log");
    // In Los Angeles this is still 16:00 on 31 December 2026, the opposite shift from the line
    // above.
    EXPECT_EQ(log_file_name(utc(2027, 1, 1)), "larkscrib.2027-01-01.log");
  }
}

TEST(LineFormat, UtcMicrosecondsLevelAlignedAndMessage) {
  // 250 microseconds must print as .000250, which shows that the fraction is padded to six digits.
  const auto time = utc(2026, 1, 31, 8, 5, 9) + 250us;
  struct Case {
    spdlog::level::level_enum level;
    std::string expected;
  };
  // Levels are right-aligned to five characters, so INFO and WARN get one extra space and the
  // messages start in the same column as after ERROR and DEBUG.
  const Case cases[] = {
      {spdlog::level::info, "2026-01-31T08:05:09.000250Z  INFO recording started key=value\n"},
      {spdlog::level::warn, "2026-01-31T08:05:09.000250Z  WARN recording started key=value\n"},
      {spdlog::level::err, "2026-01-31T08:05:09.000250Z ERROR recording started key=value\n"},
      {spdlog::level::debug, "2026-01-31T08:05:09.000250Z DEBUG recording started key=value\n"},
  };
  for (const auto& c : cases) {
    // The message is built by hand, not through a logger, so that its time is fixed.
    spdlog::details::log_msg msg(time, {}, "larkscrib", c.level, "recording started key=value");
    spdlog::memory_buf_t plain, coloured;
    line_formatter(false)->format(msg, plain);
    EXPECT_EQ(fmt::to_string(plain), c.expected);
    // The coloured form marks the level's range for the console sink and is otherwise equal.
    line_formatter(true)->format(msg, coloured);
    EXPECT_EQ(fmt::to_string(coloured), c.expected);
  }
}

TEST(LogFolder, FollowsAppdataThenStateHomeThenRelative) {
  struct Case {
    const char* appdata;
    const char* state_home;
    const char* home;
    fs::path expected;
  };
  // The first usable variable wins. An empty APPDATA counts as unset, and without XDG_STATE_HOME
  // the folder falls under .local/state in HOME. With none of the three the result is the relative
  // path "logs".
  const Case cases[] = {
      {"/data/roaming", "/state", "/home/u", "/data/roaming/LarkScrib/logs"},
      {nullptr, "/state", "/home/u", "/state/LarkScrib/logs"},
      {"", "/state", "/home/u", "/state/LarkScrib/logs"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/state/LarkScrib/logs"},
      {nullptr, nullptr, nullptr, "logs"},
  };
  // A null value means the variable must be absent, which setenv cannot express.
  const auto set = [](const char* name, const char* value) {
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  };
  // Each row sets or clears all three variables, so nothing carries over from the row before.
  for (const auto& c : cases) {
    set("APPDATA", c.appdata);
    set("XDG_STATE_HOME", c.state_home);
    set("HOME", c.home);
    EXPECT_EQ(log_folder(), c.expected) << (c.appdata ? c.appdata : "(unset)");
  }
}

using DailyFile = TempFolder;

TEST_F(DailyFile, ContinuesInANewFileAcrossUtcMidnight) {
  auto now = utc(2026, 1, 30, 23, 59, 59);
  // The clock captures now by reference, so changing the variable moves the sink's time. It is
  // declared before the sink and therefore outlives it.
  auto sink = DailyFileSink::open(folder_, [&] { return now; });
  ASSERT_TRUE(sink.ok()) << sink.error();
  spdlog::logger logger("test", *sink);

  logger.info("before midnight");
  // Moves from 23:59:59 to 00:00:01 on 31 January; the next line logged has to open the new file.
  now += 2s;
  logger.info("after midnight");

  EXPECT_EQ(files_in(folder_),
            (std::set<std::string>{"larkscrib.2026-01-30.log", "larkscrib.2026-01-31.log"}));
  // Read while the sink is still open and without a flush call, so lines must reach the file as
  // they are logged.
  EXPECT_NE(read_file(folder_ / "larkscrib.2026-01-30.log").find("before midnight"),
            std::string::npos);
  const std::string second = read_file(folder_ / "larkscrib.2026-01-31.log");
  EXPECT_NE(second.find("after midnight"), std::string::npos);
  EXPECT_EQ(second.find("before midnight"), std::string::npos);
}

TEST_F(DailyFile, FourthDayDeletesTheOldestFirst) {
  add_old_file("larkscrib.2026-01-28.log", 72h);
  add_old_file("larkscrib.2026-01-29.log", 48h);
  // Today's file is the third beside the two old ones, which is still within the limit, so nothing
  // is deleted yet.
  auto now = utc(2026, 1, 30, 23, 0, 0);
  auto sink = DailyFileSink::open(folder_, [&] { return now; });
  ASSERT_TRUE(sink.ok()) << sink.error();
  spdlog::logger logger("test", *sink);
  logger.info("day three");
  EXPECT_EQ(files_in(folder_).size(), 3u);

  // 23:00 plus two hours is 01:00 on 31 January. The fourth file pushes out the one from 28
  // January.
  now += 2h;
  logger.info("day four");
  EXPECT_EQ(files_in(folder_),
            (std::set<std::string>{"larkscrib.2026-01-29.log", "larkscrib.2026-01-30.log",
                                   "larkscrib.2026-01-31.log"}));
}

TEST_F(DailyFile, StartingWithFiveOldFilesKeepsTheNewestTwo) {
  // Ages run from 216 hours for day 1 down to 120 hours for day 5, so write times and the dates in
  // the names give the same order.
  for (int day = 1; day <= 5; ++day) {
    add_old_file("larkscrib.2026-01-0" + std::to_string(day) + ".log",
                 std::chrono::hours(24 * (10 - day)));
  }
  std::ofstream(folder_ / "notes.txt") << "not a log\n";
  // No line is logged here: opening alone creates today's file and removes old ones. Today's file
  // counts towards the three, which leaves room for two older ones, and notes.txt is neither
  // counted nor deleted.
  auto sink = DailyFileSink::open(folder_, [] { return utc(2026, 1, 20); });
  ASSERT_TRUE(sink.ok()) << sink.error();
  EXPECT_EQ(files_in(folder_),
            (std::set<std::string>{"larkscrib.2026-01-04.log", "larkscrib.2026-01-05.log",
                                   "larkscrib.2026-01-20.log", "notes.txt"}));
}

TEST_F(DailyFile, FailsWithTheSystemTextWhenTheFolderCannotBeMade) {
  // A regular file in the place of a parent folder makes creating the folder below it fail,
  // whatever rights the test runs with.
  std::ofstream(folder_ / "a-file") << "x";
  auto sink = DailyFileSink::open(folder_ / "a-file" / "logs", [] { return utc(2026, 1, 1); });
  ASSERT_FALSE(sink.ok());
  EXPECT_NE(sink.error().find("Not a directory"), std::string::npos) << sink.error();
}

TEST_F(DailyFile, FoldersAndFilesAreTheOwnersOnlyWhateverTheUmask) {
  const fs::path logs = folder_ / "state" / "logs";
  // A umask of 0 takes no bits away, so the modes below must come from the sink itself. Plain
  // testing means larkscrib::testing in this namespace; gtest needs the leading colons.
  testing::ScopedUmask open_umask(0);
  auto sink = DailyFileSink::open(logs, [] { return utc(2026, 1, 1); });
  ASSERT_TRUE(sink.ok()) << sink.error();
  // The missing parent is created too and must be as narrow as the log folder itself.
  EXPECT_EQ(testing::file_mode(folder_ / "state"), 0700);
  EXPECT_EQ(testing::file_mode(logs), 0700);
  EXPECT_EQ(testing::file_mode(logs / "larkscrib.2026-01-01.log"), 0600);
}

TEST_F(DailyFile, AnEarlierFileIsNarrowedAndAPlantedLinkRefused) {
  std::ofstream(folder_ / "larkscrib.2026-01-01.log") << "old\n";
  // Set explicitly so that the starting mode does not depend on the umask of the test run.
  fs::permissions(folder_ / "larkscrib.2026-01-01.log", fs::perms(0644));
  ASSERT_TRUE(DailyFileSink::open(folder_, [] { return utc(2026, 1, 1); }).ok());
  EXPECT_EQ(testing::file_mode(folder_ / "larkscrib.2026-01-01.log"), 0600);

  std::ofstream(folder_ / "victim") << "precious\n";
  // Recorded, not assumed, because the mode of a new file depends on the umask.
  const int victim_mode = testing::file_mode(folder_ / "victim");
  // The link carries the name of the log file for the day opened next, so following it would
  // append to the target or change its mode.
  fs::create_symlink(folder_ / "victim", folder_ / "larkscrib.2026-01-02.log");
  auto sink = DailyFileSink::open(folder_, [] { return utc(2026, 1, 2); });
  ASSERT_FALSE(sink.ok());
  EXPECT_NE(sink.error().find("symbolic links"), std::string::npos) << sink.error();
  EXPECT_EQ(read_file(folder_ / "victim"), "precious\n");
  EXPECT_EQ(testing::file_mode(folder_ / "victim"), victim_mode);
}

TEST_F(DailyFile, ConcurrentWritersNeverInterleaveLines) {
  // One day throughout: the lines must not be split by a midnight.
  auto sink = DailyFileSink::open(folder_, [] { return utc(2026, 1, 1, 12); });
  ASSERT_TRUE(sink.ok()) << sink.error();
  spdlog::logger logger("test", *sink);
  std::vector<std::thread> threads;
  // Four threads write 500 lines each, 2000 in all. The 200 x characters make a torn or mixed line
  // fail the pattern.
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; logger can be a reference
    // because the threads are joined before it goes away.
    threads.emplace_back([&logger, t] {
      for (int i = 0; i < 500; ++i)
        logger.info("thread={} line={} {}", t, i, std::string(200, 'x'));
    });
  }
  for (auto& thread : threads) thread.join();
  std::ifstream in((*sink)->current_file());
  // The two spaces before INFO are the separator and the level's padding. regex_match must cover
  // the whole line, so stray text at either end fails as well.
  const std::regex line(R"(\S+Z  INFO thread=\d line=\d+ x{200})");
  int count = 0;
  for (std::string text; std::getline(in, text); ++count) {
    ASSERT_TRUE(std::regex_match(text, line)) << text;
  }
  // The pattern finds damaged lines; the count finds lost ones.
  EXPECT_EQ(count, 2000);
}

// init_logging installs the process-wide logger once, so each case runs in a child process.
class InitLogging : public TempFolder {};

TEST_F(InitLogging, WritesInfoButNeverDebugToTodaysFileAndSetsLogDir) {
  const fs::path appdata = folder_;
  // The environment change and the installed logger stay in the child, which reports success by
  // exiting with 0. The empty pattern accepts any stderr output.
  EXPECT_EXIT(
      {
        ::setenv("APPDATA", appdata.c_str(), 1);
        // A midnight between these lines puts the line into the next day's file.
        const std::string day_before = log_file_name(system_clock::now());
        init_logging();
        spdlog::debug("loaded: language={}, auto_paste={}", "en", false);
        spdlog::info("recording started");
        const fs::path logs = appdata / "LarkScrib" / "logs";
        std::string text = read_file(logs / day_before);
        if (text.find("recording started") == std::string::npos) {
          // Reached when the line is not in the file named before init_logging, including when
          // that file does not exist.
          text = read_file(logs / log_file_name(system_clock::now()));
        }
        const bool ok = text.find("recording started") != std::string::npos &&
                        text.find("loaded:") == std::string::npos &&
                        LOG_DIR.get() == appdata / "LarkScrib" / "logs";
        std::exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(InitLogging, FatalWhenTheFileCannotBeCreatedOrOnASecondCall) {
  std::ofstream(folder_ / "a-file") << "x";
  // Using a regular file as APPDATA means the log folder cannot be made below it.
  const fs::path blocked = folder_ / "a-file";
  EXPECT_EXIT(
      {
        ::setenv("APPDATA", blocked.c_str(), 1);
        init_logging();
      },
      ::testing::ExitedWithCode(101), "failed to create log file appender: .*Not a directory");
  const fs::path appdata = folder_;
  // Both failures exit with 101, so the message tells them apart: this one shows that the first
  // call succeeded and the second was refused.
  EXPECT_EXIT(
      {
        ::setenv("APPDATA", appdata.c_str(), 1);
        init_logging();
        init_logging();
      },
      ::testing::ExitedWithCode(101), "failed to set global default subscriber");
}

TEST(LogDir, KeepsTheFirstValue) {
  // A local cell keeps this test away from the process-wide LOG_DIR.
  LogDirCell cell;
  EXPECT_FALSE(cell.get().has_value());
  EXPECT_TRUE(cell.set("/first"));
  EXPECT_FALSE(cell.set("/second"));
  EXPECT_EQ(cell.get(), fs::path("/first"));
}

}  // namespace
}  // namespace larkscrib::logging
