#include "platform/linux/glib_main_loop.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace larkscrib::platform {

GlibMainLoop::GlibMainLoop(GMainContext* context, std::thread::id main)
    : context_(g_main_context_ref(context)), main_(main) {}

GlibMainLoop::~GlibMainLoop() {
  close();
  g_main_context_unref(context_);
}

void GlibMainLoop::post(std::function<void()> work) {
  std::unique_lock lock(mutex_);
  if (closed_) {
    lock.unlock();
    return;  // `work` is destroyed here, outside the lock
  }
  queue_.push_back(std::move(work));
  if (source_) return;
  source_ = g_idle_source_new();
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(source_, &GlibMainLoop::dispatch, this, nullptr);
  g_source_set_name(source_, "larkscrib main-loop hand-off");
  g_source_attach(source_, context_);
}

gboolean GlibMainLoop::dispatch(gpointer self) {
  return static_cast<GlibMainLoop*>(self)->run_one() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// Runs the oldest item; false (and the source goes) when nothing is left.
bool GlibMainLoop::run_one() {
  std::function<void()> work;
  {
    std::lock_guard lock(mutex_);
    if (queue_.empty() || closed_) {
      if (source_) g_source_unref(source_);
      source_ = nullptr;
      return false;
    }
    work = std::move(queue_.front());
    queue_.pop_front();
  }
  // An exception must not unwind through GLib's dispatch.
  try {
    work();
  } catch (const std::exception& e) {
    spdlog::error("main-loop work failed: {}", e.what());
  } catch (...) {
    spdlog::error("main-loop work failed: unknown exception");
  }
  return true;
}

void GlibMainLoop::close() {
  std::deque<std::function<void()>> dropped;
  GSource* source = nullptr;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    dropped.swap(queue_);
    source = std::exchange(source_, nullptr);
  }
  if (source) {
    g_source_destroy(source);
    g_source_unref(source);
  }
  // Destroyed outside the lock: dropping work may post more (which is dropped in turn).
}

}  // namespace larkscrib::platform
