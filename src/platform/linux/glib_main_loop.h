#pragma once
// The main-loop hand-off over a GLib main context (GTK's default one).

#include <glib.h>

#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "platform/main_loop.h"

namespace larkscrib::platform {

// Work waits in a queue of its own that one idle source serves, one item per dispatch, so
// events interleave with it. Never g_main_context_invoke: while no loop runs, that runs the work
// on the calling thread.
class GlibMainLoop final : public MainLoop {
 public:
  // `main` is the thread that runs `context` (GTK's thread); build it there unless a test runs
  // the loop elsewhere.
  explicit GlibMainLoop(GMainContext* context = g_main_context_default(),
                        std::thread::id main = std::this_thread::get_id());
  ~GlibMainLoop() override;
  GlibMainLoop(const GlibMainLoop&) = delete;
  GlibMainLoop& operator=(const GlibMainLoop&) = delete;

  void post(std::function<void()> work) override;
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void close() override;

  GMainContext* context() const { return context_; }

 private:
  static gboolean dispatch(gpointer self);
  bool run_one();

  GMainContext* context_;
  std::thread::id main_;
  std::mutex mutex_;
  std::deque<std::function<void()>> queue_;
  GSource* source_ = nullptr;  // attached while work is queued
  bool closed_ = false;
};

}  // namespace larkscrib::platform
