/*
 * Sends GLib log records to spdlog's default logger: the writer registered with GLib maps the
 * record's level, drops what the logger would filter out, and logs the message text with its
 * domain.
 */
#include <glib.h>
#include <spdlog/spdlog.h>

#include "logging/library_log_forwarding.h"

namespace larkscrib::logging {
namespace {

spdlog::level::level_enum to_spdlog_level(GLogLevelFlags level) {
  // Tested as bits, not by equality, since GLib may combine a level with flags such as
  // G_LOG_FLAG_FATAL.
  if (level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL)) return spdlog::level::err;
  if (level & G_LOG_LEVEL_WARNING) return spdlog::level::warn;
  if (level & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) return spdlog::level::info;
  return spdlog::level::debug;
}

GLogWriterOutput write_to_spdlog(GLogLevelFlags level, const GLogField* fields, gsize count,
                                 gpointer) {
  const auto spd_level = to_spdlog_level(level);
  if (!spdlog::should_log(spd_level)) return G_LOG_WRITER_HANDLED;
  std::string_view message, domain;
  for (gsize i = 0; i < count; ++i) {
    const std::string_view key = fields[i].key;
    // A negative length marks a NUL-terminated string, the only form that can be read as C text.
    if (fields[i].length >= 0) continue;  // binary field
    if (key == "MESSAGE") message = static_cast<const char*>(fields[i].value);
    if (key == "GLIB_DOMAIN") domain = static_cast<const char*>(fields[i].value);
  }
  spdlog::log(spd_level, "{} domain={}", message, domain.empty() ? "-" : domain);
  return G_LOG_WRITER_HANDLED;
}

}  // namespace

void forward_library_logs() { g_log_set_writer_func(write_to_spdlog, nullptr, nullptr); }

}  // namespace larkscrib::logging
