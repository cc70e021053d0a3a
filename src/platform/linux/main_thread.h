#pragma once
// Runs work on the thread that owns GLib's default main context (GTK's thread) and waits for
// its result. Called on that thread, or before any loop runs, the work runs at once.

#include <glib.h>

#include <future>
#include <type_traits>

namespace larkscrib::platform::linux_impl {

template <class F>
std::invoke_result_t<F> call_on_main_thread(F&& work) {
  using R = std::invoke_result_t<F>;
  std::packaged_task<R()> task(std::forward<F>(work));
  std::future<R> result = task.get_future();
  g_main_context_invoke(
      nullptr,
      [](gpointer data) -> gboolean {
        (*static_cast<std::packaged_task<R()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      &task);
  return result.get();
}

}  // namespace larkscrib::platform::linux_impl
