#pragma once
// The default main context run on a thread of its own, as the shell's main thread would.

#include <glib.h>

#include <functional>
#include <future>
#include <thread>

#include "platform/linux/glib_main_loop.h"

namespace larkscrib::testing {

// The hand-off needs the thread's id, so it is built after the thread starts; the thread waits
// for it before running the loop, which otherwise could dispatch into a half-built hand-off.
class LoopThread {
 public:
  LoopThread()
      : loop_(g_main_loop_new(nullptr, FALSE)),
        thread_([this, built = built_.get_future()] {
          built.wait();
          g_main_loop_run(loop_);
        }),
        hand_off(g_main_context_default(), thread_.get_id()) {
    built_.set_value();
  }
  ~LoopThread() {
    g_main_loop_quit(loop_);
    thread_.join();
    g_main_loop_unref(loop_);
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Runs `work` there and waits for it.
  void run(std::function<void()> work) { hand_off.call(std::move(work)); }

 private:
  GMainLoop* loop_;
  std::promise<void> built_;
  std::thread thread_;

 public:
  platform::GlibMainLoop hand_off;
};

}  // namespace larkscrib::testing
