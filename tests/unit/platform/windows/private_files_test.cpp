// The Windows form of private files: a protected access list that grants the current user
// alone, on what the program creates and on what it narrows.
#include "platform/private_files.h"

// clang-format off: windows.h first, the other Win32 headers rely on it.
#include <windows.h>
// clang-format on

#include <aclapi.h>
#include <gtest/gtest.h>
#include <sddl.h>

#include <fstream>
#include <string>

#include "common/files.h"
#include "fakes/temp_folder.h"
#include "platform/windows/private_security.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;

// What `access_list_of` could read from a path. The defaults stand for a failed read: `readable`
// stays false and `inherits` true, so a path that cannot be queried never passes for a private
// one.
struct AccessList {
  bool readable = false;
  bool inherits = true;
  std::vector<std::wstring> allowed;  // the trustees of the allowing entries
};

// `dacl` points into the block that `descriptor` owns, so the descriptor is freed only after the
// last entry has been read.
AccessList access_list_of(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  AccessList list;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return list;
  }
  list.readable = true;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  // A protected list takes no entries from the parent folder; without that flag, the folder's
  // grants could reach the file as well.
  list.inherits = (control & SE_DACL_PROTECTED) == 0;
  // A null list skips the loop and leaves `allowed` empty, which still differs from the one entry
  // `expect_private` wants.
  for (DWORD i = 0; dacl && i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&header))) continue;
    // Entries of other types, such as denials, are passed over. The access mask is not kept
    // either, so the tests compare who is granted access, not which rights.
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    auto* ace = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header);
    wchar_t* sid = nullptr;
    ::ConvertSidToStringSidW(&ace->SidStart, &sid);
    // A trustee that cannot be turned into text still counts as an entry, so it makes the
    // comparison fail instead of vanishing.
    list.allowed.emplace_back(sid ? sid : L"?");
    ::LocalFree(sid);
  }
  ::LocalFree(descriptor);
  return list;
}

// Access for everyone, as a file made by another program might have.
void open_to_everyone(const fs::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:P(A;;FA;;;WD)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE;
  BOOL defaulted = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  // The protected flag keeps the parent's entries from being merged in, so the list reads back as
  // the single entry S-1-1-0, which `access_lists_kept` looks for.
  ASSERT_EQ(::SetNamedSecurityInfoW(const_cast<wchar_t*>(path.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, dacl, nullptr),
            static_cast<DWORD>(ERROR_SUCCESS));
  ::LocalFree(descriptor);
}

// Binary, so that line endings are compared byte for byte. A file that cannot be opened reads as
// an empty string.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

class PrivateFiles : public ::testing::Test {
 protected:
  void SetUp() override { user_ = win32::current_user_sid().value(); }

  // Whether access lists set on files are kept: Wine keeps them only where the file system
  // takes extended attributes, and otherwise answers every file with a default list.
  bool access_lists_kept() {
    const auto probe = temp_.path() / "probe";
    // The unnamed stream closes at the end of the statement, before the access list is changed.
    std::ofstream(probe) << "x";
    open_to_everyone(probe);
    const bool kept = access_list_of(probe).allowed == std::vector<std::wstring>{L"S-1-1-0"};
    fs::remove(probe);
    return kept;
  }

  void expect_private(const fs::path& path) {
    // The skip returns from this helper alone. The calling test goes on, so its content checks
    // still run and can still fail it.
    if (!access_lists_kept()) GTEST_SKIP() << "this file system keeps no access lists";
    const auto list = access_list_of(path);
    ASSERT_TRUE(list.readable) << path;
    EXPECT_FALSE(list.inherits) << path;
    // Equality, not a search: a second trustee beside the user fails too.
    EXPECT_EQ(list.allowed, std::vector<std::wstring>{user_}) << path;
  }

  testing::TempFolder temp_;
  std::wstring user_;
};

TEST_F(PrivateFiles, EveryCreatedFolderAndFileGrantsTheUserAlone) {
  // Two levels, so that the folder made on the way, `a`, is checked as well as the last one.
  const auto deep = temp_.path() / "a" / "b";
  ASSERT_TRUE(create_private_folders(deep).ok());
  ASSERT_TRUE(create_private_file(deep / "history.db").ok());
  ASSERT_TRUE(replace_file(deep / "settings.json", "{}").ok());
  auto appended = open_private_append(deep / "today.log");
  ASSERT_TRUE(appended.ok()) << appended.error();
  std::fclose(*appended);
  auto replaced = create_private_replacing(deep / "recording.wav");
  ASSERT_TRUE(replaced.ok()) << replaced.error();
  std::fclose(*replaced);

  for (const auto& path : {temp_.path() / "a", deep, deep / "history.db", deep / "settings.json",
                           deep / "today.log", deep / "recording.wav"}) {
    expect_private(path);
  }
}

TEST_F(PrivateFiles, ExistingFilesAreNarrowedWhenOpenedOrReplaced) {
  const auto log = temp_.path() / "today.log";
  const auto store = temp_.path() / "settings.json";
  std::ofstream(log, std::ios::binary) << "earlier\n";
  std::ofstream(store) << "{\"old\":1}";
  open_to_everyone(log);
  open_to_everyone(store);

  auto appended = open_private_append(log);
  ASSERT_TRUE(appended.ok()) << appended.error();
  std::fputs("later\n", *appended);
  std::fclose(*appended);
  ASSERT_TRUE(replace_file(store, "{\"new\":2}").ok());

  expect_private(log);
  expect_private(store);
  // Narrowing must not truncate the log, and the appending stream must not turn `\n` into `\r\n`.
  EXPECT_EQ(read(log), "earlier\nlater\n");
  EXPECT_EQ(read(store), "{\"new\":2}");
}

TEST_F(PrivateFiles, ReplacingLeavesNoTemporaryFileBehind) {
  const auto store = temp_.path() / "secrets.json";
  ASSERT_TRUE(replace_file(store, "one").ok());
  // The first call creates the file; this one goes over an existing file.
  ASSERT_TRUE(replace_file(store, "two").ok());
  EXPECT_EQ(read(store), "two");
  // The one entry is `secrets.json` itself; a leftover temporary file would make it 2.
  EXPECT_EQ(std::distance(fs::directory_iterator(temp_.path()), fs::directory_iterator()), 1);
}

TEST_F(PrivateFiles, FailuresNameThePathAndLeaveNothing) {
  // The parent folder is missing, and `replace_file` is expected to report that, not to create it.
  const auto missing = temp_.path() / "no-such-folder" / "settings.json";
  auto replaced = replace_file(missing, "{}");
  ASSERT_FALSE(replaced.ok());
  EXPECT_NE(replaced.error().find(missing.string()), std::string::npos) << replaced.error();

  // A folder where the file should be is neither opened nor removed.
  const auto folder = temp_.path() / "today.log";
  fs::create_directory(folder);
  EXPECT_FALSE(open_private_append(folder).ok());
  EXPECT_FALSE(create_private_replacing(folder).ok());
  EXPECT_TRUE(fs::is_directory(folder));

  // A file in the way of a folder.
  std::ofstream(temp_.path() / "file") << "x";
  EXPECT_FALSE(create_private_folders(temp_.path() / "file" / "sub").ok());
}

}  // namespace
}  // namespace larkscrib::platform
