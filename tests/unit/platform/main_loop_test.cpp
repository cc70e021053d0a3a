// The main-loop hand-off over a GLib context that the test thread serves as the main thread.
#include "main_loop_cases.h"
#include "platform/linux/glib_main_loop.h"

namespace larkscrib::platform {
namespace {

// A context of the test's own, so that no other source of the process runs in it.
class GlibDriver {
 public:
  GlibDriver() : context_(g_main_context_new()), loop_(context_) {}
  ~GlibDriver() { g_main_context_unref(context_); }

  MainLoop& loop() { return loop_; }
  void serve_ready() { g_main_context_iteration(context_, FALSE); }
  bool work_waiting() { return g_main_context_pending(context_); }

 private:
  GMainContext* context_;
  GlibMainLoop loop_;
};

INSTANTIATE_TYPED_TEST_SUITE_P(Glib, MainLoopBehaviour, GlibDriver);

}  // namespace
}  // namespace larkscrib::platform
