#pragma once
// The main-loop hand-off over a GLib main context (GTK's default one).

#include <glib.h>

#include <functional>
#include <thread>

#include "platform/hand_off_queue.h"
#include "platform/main_loop.h"

namespace larkscrib::platform {

// Work waits in a queue of its own that one idle source serves, one item per dispatch, so
// events interleave with it. Never g_main_context_invoke: while no loop runs, that runs the work
// on the calling thread.
class GlibMainLoop final : public MainLoop, private HandOffQueue::Waker {
 public:
  // `main` is the thread that runs `context` (GTK's thread); build it there unless a test runs
  // the loop elsewhere.
  explicit GlibMainLoop(GMainContext* context = g_main_context_default(),
                        std::thread::id main = std::this_thread::get_id());
  ~GlibMainLoop() override;
  GlibMainLoop(const GlibMainLoop&) = delete;
  GlibMainLoop& operator=(const GlibMainLoop&) = delete;

  void post(std::function<void()> work) override { queue_.post(std::move(work)); }
  bool on_main_thread() const override { return std::this_thread::get_id() == main_; }
  void close() override { queue_.close(); }

  GMainContext* context() const { return context_; }

 private:
  static gboolean dispatch(gpointer self);
  bool wake() override;
  void rest() override;

  GMainContext* context_;
  std::thread::id main_;
  GSource* source_ = nullptr;  // attached while work is queued; guarded by the queue's lock
  HandOffQueue queue_{*this};
};

}  // namespace larkscrib::platform
