#include "platform/linux/glib_main_loop.h"

namespace larkscrib::platform {

GlibMainLoop::GlibMainLoop(GMainContext* context, std::thread::id main)
    : context_(g_main_context_ref(context)), main_(main) {}

GlibMainLoop::~GlibMainLoop() {
  close();
  g_main_context_unref(context_);
}

gboolean GlibMainLoop::dispatch(gpointer self) {
  return static_cast<GlibMainLoop*>(self)->queue_.run_one() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

// One source serves the queue until a dispatch finds it empty. While an item runs, the source is
// in dispatch, so a nested loop that the item enters leaves the queue alone.
bool GlibMainLoop::wake() {
  if (source_) return true;
  source_ = g_idle_source_new();
  g_source_set_priority(source_, G_PRIORITY_DEFAULT);
  g_source_set_callback(source_, &GlibMainLoop::dispatch, this, nullptr);
  g_source_set_name(source_, "larkscrib main-loop hand-off");
  g_source_attach(source_, context_);
  return true;
}

// Destroying the source that is dispatching is allowed; its dispatch then ends it anyway.
void GlibMainLoop::rest() {
  g_source_destroy(source_);
  g_source_unref(source_);
  source_ = nullptr;
}

}  // namespace larkscrib::platform
