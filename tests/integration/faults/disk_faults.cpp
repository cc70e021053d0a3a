// The file system calls of the process, passed on to the C library unless a DiskFault covers
// the path they touch.
#undef _FORTIFY_SOURCE
#include "disk_faults.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace larkscrib::testing {
namespace {

// The switch for the whole fault: while it is 0, faulted() returns before it reads the folder. The
// folder buffer is not atomic, so it has to be filled before this is set.
std::atomic<int> g_error{0};  // 0: no fault
std::atomic<unsigned> g_calls{0};
// Never reset, so it adds up over all faults in the process; a test that wants its own count
// compares before and after.
std::atomic<int> g_failures{0};
char g_folder[PATH_MAX];
std::size_t g_folder_length = 0;

// RTLD_NEXT finds the next definition after this one in the search order, which keeps a hook from
// calling itself. The cast is unchecked, so F must match the C signature exactly.
template <class F>
F real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

// Compares text, with a relative path first joined to the working directory. For the folder
// /tmp/a, both /tmp/a and /tmp/a/x match but /tmp/ab does not, because the character after the
// prefix must be a slash or the end.
bool under_folder(const char* path) {
  if (!path || g_folder_length == 0) return false;
  char absolute[PATH_MAX];
  if (path[0] != '/') {
    if (!::getcwd(absolute, sizeof absolute)) return false;
    const std::size_t length = ::strlen(absolute);
    ::snprintf(absolute + length, sizeof absolute - length, "/%s", path);
    path = absolute;
  }
  return ::strncmp(path, g_folder, g_folder_length) == 0 &&
         (path[g_folder_length] == '/' || path[g_folder_length] == '\0');
}

bool fd_under_folder(int fd) {
  char link[64], target[PATH_MAX];
  ::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  // readlink writes no terminator, hence the byte held back for it.
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  if (length <= 0) return false;
  target[length] = '\0';
  return under_folder(target);
}

// True, with errno set, when the call must fail; `touches_folder` is asked only while a fault
// covers the call.
template <class Touches>
bool faulted(unsigned call, Touches touches_folder) {
  const int error = g_error.load();
  // The cheap tests come first, so path lookups run only for a kind of call the fault covers.
  if (error == 0 || !(g_calls.load() & call) || !touches_folder()) return false;
  ++g_failures;
  // Set last, since the lookups in touches_folder make system calls that can change errno
  // themselves.
  errno = error;
  return true;
}

bool faulted_fd(unsigned call, int fd) {
  return faulted(call, [fd] { return fd_under_folder(fd); });
}

bool faulted_path(unsigned call, const char* path) {
  return faulted(call, [path] { return under_folder(path); });
}

// O_RDONLY has no bit of its own, so a plain read matches nothing here and still opens under a
// read-only fault.
bool opens_for_writing(int flags) { return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0; }

// The caller passes a mode only with these flags, and reading an absent argument is undefined.
// O_TMPFILE shares a bit with O_DIRECTORY, so all its bits are compared; otherwise opening a
// directory would count.
mode_t mode_argument(int flags, va_list& arguments) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE
             ? static_cast<mode_t>(va_arg(arguments, int))
             : 0;
}

}  // namespace

DiskFault::DiskFault(const std::filesystem::path& folder, int error, unsigned calls) {
  const std::string text = std::filesystem::absolute(folder).lexically_normal().string();
  ::snprintf(g_folder, sizeof g_folder, "%s", text.c_str());
  g_folder_length = ::strlen(g_folder);
  // "/tmp/a/" becomes "/tmp/a", because under_folder expects the slash just after the prefix. A
  // lone "/" is kept.
  while (g_folder_length > 1 && g_folder[g_folder_length - 1] == '/')
    g_folder[--g_folder_length] = '\0';
  g_calls = calls;
  // Last, so that a thread which sees the error also sees the folder and the mask.
  g_error = error;
}

// Folder and mask stay behind unused. The state is global, so one fault at a time: ending any of
// them ends the current one.
DiskFault::~DiskFault() { g_error = 0; }

// Returned without a temporary, so no destructor switches the fault off on the way to the caller.
DiskFault DiskFault::full(const std::filesystem::path& folder) {
  return DiskFault(folder, ENOSPC, kWrite | kSync);
}

DiskFault DiskFault::read_only(const std::filesystem::path& folder) {
  return DiskFault(folder, EROFS, kAll);
}

int DiskFault::failures() { return g_failures.load(); }

}  // namespace larkscrib::testing

using larkscrib::testing::DiskFault;
using larkscrib::testing::faulted_fd;
using larkscrib::testing::faulted_path;
using larkscrib::testing::mode_argument;
using larkscrib::testing::opens_for_writing;
using larkscrib::testing::real;

extern "C" {

// This definition is found before the C library's, so library code in the process comes through
// here too. A faulted call returns before the real one, leaving no partial write.
ssize_t write(int fd, const void* data, size_t size) {
  static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
  if (faulted_fd(DiskFault::kWrite, fd)) return -1;
  return next(fd, data, size);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (faulted_fd(DiskFault::kWrite, fd)) return -1;
  return next(fd, data, size, offset);
}

ssize_t writev(int fd, const struct iovec* parts, int count) {
  static auto next = real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (faulted_fd(DiskFault::kWrite, fd)) return -1;
  return next(fd, parts, count);
}

int fsync(int fd) {
  static auto next = real<int (*)(int)>("fsync");
  if (faulted_fd(DiskFault::kSync, fd)) return -1;
  return next(fd);
}

int fdatasync(int fd) {
  static auto next = real<int (*)(int)>("fdatasync");
  if (faulted_fd(DiskFault::kSync, fd)) return -1;
  return next(fd);
}

// Goes by kCreate, not by kWrite like the other calls that change a file's content.
int ftruncate(int fd, off_t length) {
  static auto next = real<int (*)(int, off_t)>("ftruncate");
  if (faulted_fd(DiskFault::kCreate, fd)) return -1;
  return next(fd, length);
}

int open(const char* path, int flags, ...) {
  static auto next = real<int (*)(const char*, int, ...)>("open");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  if (opens_for_writing(flags) && faulted_path(DiskFault::kCreate, path)) return -1;
  // Without a creating flag the mode is 0, and the real open ignores it.
  return next(path, flags, mode);
}

int openat(int dir, const char* path, int flags, ...) {
  static auto next = real<int (*)(int, const char*, int, ...)>("openat");
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = mode_argument(flags, arguments);
  va_end(arguments);
  if (opens_for_writing(flags) && faulted_path(DiskFault::kCreate, path)) return -1;
  return next(dir, path, flags, mode);
}

int mkstemp(char* pattern) {
  static auto next = real<int (*)(char*)>("mkstemp");
  if (faulted_path(DiskFault::kCreate, pattern)) return -1;
  return next(pattern);
}

int mkdir(const char* path, mode_t mode) {
  static auto next = real<int (*)(const char*, mode_t)>("mkdir");
  struct stat existing {};
  // An existing path goes to the real mkdir, which reports EEXIST as usual; only a directory that
  // would be new meets the fault.
  if (::lstat(path, &existing) != 0 && faulted_path(DiskFault::kCreate, path)) return -1;
  return next(path, mode);
}

int rename(const char* from, const char* to) {
  static auto next = real<int (*)(const char*, const char*)>("rename");
  // Either end inside the folder is enough, and || stops at the first, so one rename counts as one
  // failure.
  if (faulted_path(DiskFault::kRename, from) || faulted_path(DiskFault::kRename, to)) return -1;
  return next(from, to);
}

int unlink(const char* path) {
  static auto next = real<int (*)(const char*)>("unlink");
  if (faulted_path(DiskFault::kRemove, path)) return -1;
  return next(path);
}

// On a 64-bit system the large-file names are the same calls.
static_assert(sizeof(off_t) == sizeof(off64_t));
// An alias is a second name for the same function body, so callers built with large-file names
// meet the same faults.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));
ssize_t pwrite64(int fd, const void* data, size_t size, off64_t offset)
    __attribute__((alias("pwrite")));
int ftruncate64(int fd, off64_t length) __attribute__((alias("ftruncate")));

}  // extern "C"
