// Installs an update package (a tar.gz of the installation folder's contents) by extracting it
// next to the installation and exchanging the two folders in one rename.

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>

#include "platform/update_installer.h"

namespace larkscrib::platform {
namespace {

namespace fs = std::filesystem;

// A package is the program and its few companions; far more is not one of ours.
constexpr la_int64_t kMaxExtractedBytes = 1024LL * 1024 * 1024;
constexpr int kMaxEntries = 10000;

std::string system_error(std::string_view what) {
  return fmt::format("{}: {}", what, std::strerror(errno));
}

// A relative path that stays inside the folder it is extracted into: no root, no "..".
bool is_contained(const fs::path& path) {
  if (path.empty() || path.is_absolute() || path.has_root_name()) return false;
  for (const auto& part : path)
    if (part == "..") return false;
  return true;
}

// The entry's path without a leading "./"; empty for the archive's top folder itself.
fs::path entry_path(archive_entry* entry) {
  const char* name = archive_entry_pathname(entry);
  fs::path path = fs::path(name ? name : "").lexically_normal();
  if (path == "." || path == "./") return {};
  return path;
}

// A link target must resolve, from the link's own folder, to a place inside the package.
bool link_stays_inside(const fs::path& link, const char* target) {
  if (!target || !*target) return false;
  const fs::path to(target);
  if (to.is_absolute()) return false;
  const fs::path resolved = (link.parent_path() / to).lexically_normal();
  return is_contained(resolved) && resolved != ".";
}

Result<void> check_entry(archive_entry* entry, const fs::path& path) {
  if (!is_contained(path))
    return fail(fmt::format("the package holds an unsafe path: {}", archive_entry_pathname(entry)));
  if (archive_entry_hardlink(entry))
    return fail(fmt::format("the package holds a hard link: {}", path.string()));
  switch (archive_entry_filetype(entry)) {
    case AE_IFREG:
    case AE_IFDIR:
      return {};
    case AE_IFLNK:
      if (link_stays_inside(path, archive_entry_symlink(entry))) return {};
      return fail(fmt::format("the package holds a link that points outside: {}", path.string()));
    default:
      return fail(fmt::format("the package holds a special file: {}", path.string()));
  }
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

Result<void> copy_data(archive* from, archive* to, la_int64_t& budget) {
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int status = archive_read_data_block(from, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return {};
    if (status != ARCHIVE_OK)
      return fail(fmt::format("the package is damaged: {}", archive_error_string(from)));
    budget -= static_cast<la_int64_t>(size);
    if (budget < 0) return fail("the package unpacks to more than allowed");
    if (archive_write_data_block(to, block, size, offset) != ARCHIVE_OK)
      return fail(fmt::format("cannot write the update: {}", archive_error_string(to)));
  }
}

Result<void> extract(std::FILE* package, const fs::path& into) {
  Reader reader(archive_read_new(), archive_read_free);
  archive_read_support_filter_gzip(reader.get());
  archive_read_support_format_tar(reader.get());
  if (archive_read_open_FILE(reader.get(), package) != ARCHIVE_OK)
    return fail(fmt::format("the package is damaged or not a tar.gz archive: {}",
                            archive_error_string(reader.get())));
  Writer writer(archive_write_disk_new(), archive_write_free);
  archive_write_disk_set_options(
      writer.get(), ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                        ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

  la_int64_t budget = kMaxExtractedBytes;
  int entries = 0;
  archive_entry* entry = nullptr;
  for (;;) {
    const int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) break;
    if (status != ARCHIVE_OK)
      return fail(fmt::format("the package is damaged: {}", archive_error_string(reader.get())));
    if (++entries > kMaxEntries) return fail("the package holds too many files");
    const fs::path path = entry_path(entry);
    if (path.empty() && archive_entry_filetype(entry) == AE_IFDIR) continue;
    if (auto safe = check_entry(entry, path); !safe) return safe;
    // Written under the staging folder, which is absolute; the entry's own path was checked.
    archive_entry_set_pathname(entry, (into / path).c_str());
    // No set-id bits and nothing writable by others, whatever the archive says.
    archive_entry_set_perm(entry, archive_entry_perm(entry) & 0755);
    if (archive_write_header(writer.get(), entry) != ARCHIVE_OK)
      return fail(fmt::format("cannot write the update: {}", archive_error_string(writer.get())));
    if (archive_entry_size(entry) > 0)
      if (auto copied = copy_data(reader.get(), writer.get(), budget); !copied) return copied;
    if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK)
      return fail(fmt::format("cannot write the update: {}", archive_error_string(writer.get())));
  }
  if (archive_write_close(writer.get()) != ARCHIVE_OK)
    return fail(fmt::format("cannot write the update: {}", archive_error_string(writer.get())));
  return {};
}

Result<void> check_program(const fs::path& staging, const fs::path& program_name) {
  struct stat info {};
  const fs::path program = staging / program_name;
  if (::lstat(program.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || !(info.st_mode & S_IXUSR))
    return fail(fmt::format("the package holds no program at {}", program_name.string()));
  return {};
}

// Whether a record of the package manager (dpkg's "<package>.list" files of the program's own
// package, one installed path a line) lists `paths`.
bool package_manager_owns(const fs::path& records, const std::vector<fs::path>& paths) {
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(records, error)) {
    const std::string name = entry.path().filename().string();
    if (name != "larkscrib.list" && !(name.starts_with("larkscrib:") && name.ends_with(".list")))
      continue;
    std::ifstream list(entry.path());
    for (std::string line; std::getline(list, line);)
      for (const auto& path : paths)
        if (line == path.string()) return true;
  }
  return false;
}

class TarUpdateInstaller final : public UpdateInstaller {
 public:
  TarUpdateInstaller(const fs::path& program, std::vector<std::string> arguments,
                     fs::path package_records)
      : arguments_(std::move(arguments)),
        package_records_(std::move(package_records)),
        running_from_(program.parent_path()) {
    if (program.parent_path().filename() == "larkscrib" &&
        program.parent_path().parent_path().filename() == "lib") {
      installation_ = program.parent_path();
      program_name_ = program.filename();
    }
  }

  // Only a real installation is replaced: a folder of the program's own, never a build folder,
  // nor files that the package manager installed and keeps track of.
  Result<void> check_installation() override {
    if (installation_.empty())
      return fail(fmt::format(
          "this copy of the program is not an installation: it runs from {}, and updates "
          "replace only an installed program (in PREFIX/lib/larkscrib)",
          running_from_.string()));
    struct stat info {};
    if (::lstat((installation_ / program_name_).c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      return fail(fmt::format("this copy of the program is not an installation under {}",
                              installation_.string()));
    if (package_manager_owns(package_records_, {installation_ / program_name_, installation_}))
      return fail(
          "this copy of LarkScrib was installed by the system's package manager, which "
          "updates it");
    return {};
  }

  // Unnamed, in the folder that holds the installation: on its file system, on disk rather than
  // in memory, and never visible to others. Where the file system cannot make an unnamed file,
  // a named one is unlinked at once.
  Result<PackageFile> create_package_file() override {
    if (auto installable = check_installation(); !installable) return fail(installable.error());
    const fs::path folder = installation_.parent_path();
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
      std::string pattern = (folder / ".larkscrib.download-XXXXXX").string();
      fd = ::mkostemp(pattern.data(), O_CLOEXEC);
      if (fd >= 0) ::unlink(pattern.c_str());
    }
    if (fd < 0)
      return fail(
          system_error(fmt::format("cannot make a file for the download in {}", folder.string())));
    std::FILE* file = ::fdopen(fd, "w+b");
    if (!file) {
      ::close(fd);
      return fail(system_error("cannot open the file for the download"));
    }
    return PackageFile(file);
  }

  Result<void> install(std::FILE* package) override {
    if (auto installed = check_installation(); !installed) return installed;
    std::string pattern =
        (installation_.parent_path() / ("." + installation_.filename().string() + ".update-XXXXXX"))
            .string();
    if (!::mkdtemp(pattern.data())) return fail(system_error("cannot make the staging folder"));
    const fs::path staging = pattern;
    auto result = stage_and_swap(package, staging);
    std::error_code ignored;
    fs::remove_all(staging, ignored);  // the new files on failure, the old ones on success
    return result;
  }

  Result<void> restart() override {
    if (installation_.empty()) return fail("this copy of the program is not an installation");
    const fs::path program = installation_ / program_name_;
    std::vector<char*> argv;
    std::vector<std::string> copy = arguments_;
    if (copy.empty()) copy.push_back(program.string());
    for (auto& argument : copy) argv.push_back(argument.data());
    argv.push_back(nullptr);
    spdlog::info("starting {}", program.string());
    spdlog::default_logger()->flush();
    ::execv(program.c_str(), argv.data());
    return fail(system_error(fmt::format("cannot start {}", program.string())));
  }

 private:
  Result<void> stage_and_swap(std::FILE* package, const fs::path& staging) {
    if (auto extracted = extract(package, staging); !extracted) return extracted;
    if (auto program = check_program(staging, program_name_); !program) return program;
    struct stat installed {};
    if (::stat(installation_.c_str(), &installed) == 0)
      ::chmod(staging.c_str(), installed.st_mode & 07777);
    if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, installation_.c_str(), RENAME_EXCHANGE) ==
        0)
      return {};
    if (errno != EINVAL && errno != ENOSYS)
      return fail(system_error(
          fmt::format("cannot put the update in place of {}", installation_.string())));
    return swap_in_two_steps(staging);
  }

  // For file systems without an atomic exchange: the old folder moves aside, the new one in,
  // and the old one back should the second step fail. The old files end up in `staging`.
  Result<void> swap_in_two_steps(const fs::path& staging) {
    const fs::path aside = staging.string() + ".old";
    if (::rename(installation_.c_str(), aside.c_str()) != 0)
      return fail(system_error(fmt::format("cannot move {} aside", installation_.string())));
    if (::rename(staging.c_str(), installation_.c_str()) != 0) {
      const auto error =
          system_error(fmt::format("cannot put the update in place of {}", installation_.string()));
      ::rename(aside.c_str(), installation_.c_str());
      return fail(error);
    }
    ::rename(aside.c_str(), staging.c_str());
    return {};
  }

  std::vector<std::string> arguments_;
  fs::path package_records_;
  fs::path running_from_;
  fs::path installation_;  // PREFIX/lib/larkscrib
  fs::path program_name_;
};

std::vector<std::string> own_arguments() {
  std::vector<std::string> arguments;
  std::FILE* file = std::fopen("/proc/self/cmdline", "rb");
  if (!file) return arguments;
  std::string all;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) all.append(buffer, n);
  std::fclose(file);
  for (std::size_t start = 0; start < all.size();) {
    const auto end = all.find('\0', start);
    arguments.push_back(all.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return arguments;
}

}  // namespace

std::unique_ptr<UpdateInstaller> make_update_installer() {
  std::error_code ignored;
  return make_update_installer(fs::read_symlink("/proc/self/exe", ignored).string(),
                               own_arguments());
}

std::unique_ptr<UpdateInstaller> make_update_installer(const std::string& program,
                                                       std::vector<std::string> arguments,
                                                       const fs::path& package_records) {
  return std::make_unique<TarUpdateInstaller>(program, std::move(arguments), package_records);
}

}  // namespace larkscrib::platform
