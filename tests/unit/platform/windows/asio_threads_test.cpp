// asio takes POSIX threads for its internal threads when <pthread.h> came before it, else Win32
// threads. With mingw-w64's POSIX threads the C++ library brings <pthread.h>, so files that
// include asio first would disagree with the rest on the layout of the runtime's timer thread:
// one file makes it, another destroys it as the other kind and closes whatever handles its
// fields happen to hold (the standard output, in one test program). The build fixes the choice;
// this file includes asio before anything else, as such a file would.
#include <asio/detail/config.hpp>
// clang-format off: the order above is the point of this file.
#include <gtest/gtest.h>
// clang-format on

namespace {

// What asio/detail/thread.hpp takes in this file: POSIX threads, as every other file does.
#if defined(ASIO_HAS_PTHREADS)
constexpr bool kPosixThreads = true;
#else
constexpr bool kPosixThreads = false;
#endif

TEST(AsioThreads, AFileThatIncludesAsioFirstUsesTheSameThreadsAsTheRest) {
  EXPECT_TRUE(kPosixThreads) << "this file would make and destroy asio's threads as Win32 ones";
}

}  // namespace
