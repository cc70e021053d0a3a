/*
 * Reads and writes files, images and text on the GTK clipboard. Each operation goes through
 * `loop_.call`, which brings the work to GTK's thread, and looks the clipboard up there, failing
 * when there is no display. Text and images are handed to GTK as a whole, while a file list stays
 * in a heap object that callbacks serve on request and free at the end.
 */
#include "platform/linux/gtk_clipboard.h"

#include <gtk/gtk.h>

#include <cstring>
#include <memory>

namespace larkscrib::platform::linux_impl {
namespace {

::GtkClipboard* system_clipboard() {
  // Null without a display, which each caller reports as `kNoDisplay`. The clipboard belongs to
  // GTK and must not be released.
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return nullptr;
  return gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD);
}

constexpr const char* kNoDisplay = "no display connection";

template <class T>
struct GFree {
  void operator()(T* p) const { g_free(p); }
};
struct StrvFree {
  void operator()(gchar** p) const { g_strfreev(p); }
};
struct ObjectUnref {
  void operator()(gpointer p) const { g_object_unref(p); }
};

// Entries that are not local files, such as http addresses, have no path and are skipped, so the
// list can be shorter than what was copied, or even empty.
Result<std::vector<std::string>> read_uris(::GtkClipboard* clipboard) {
  // GTK's wait functions run the main loop until the owner answers, so other events can be handled
  // before this returns.
  std::unique_ptr<gchar*, StrvFree> uris(gtk_clipboard_wait_for_uris(clipboard));
  if (!uris) return fail("the clipboard holds no file list");
  std::vector<std::string> paths;
  for (gchar** uri = uris.get(); *uri; ++uri) {
    std::unique_ptr<gchar, GFree<gchar>> path(g_filename_from_uri(*uri, nullptr, nullptr));
    if (path) paths.emplace_back(path.get());
  }
  return paths;
}

Result<ClipboardImage> read_pixbuf(::GtkClipboard* clipboard) {
  std::unique_ptr<GdkPixbuf, ObjectUnref> image(gtk_clipboard_wait_for_image(clipboard));
  if (!image) return fail("the clipboard holds no image");
  // Gives every image four channels; FALSE means that no colour is turned transparent.
  std::unique_ptr<GdkPixbuf, ObjectUnref> rgba(gdk_pixbuf_add_alpha(image.get(), FALSE, 0, 0, 0));
  ClipboardImage result;
  result.width = gdk_pixbuf_get_width(rgba.get());
  result.height = gdk_pixbuf_get_height(rgba.get());
  const int stride = gdk_pixbuf_get_rowstride(rgba.get());
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba.get());
  result.rgba.resize(std::size_t{result.width} * result.height * 4);
  // Copied row by row because the source may pad its rows while the result is packed. For a width
  // of 3, row 2 lands at byte 24 but is read from 2 * stride.
  for (std::uint32_t row = 0; row < result.height; ++row) {
    std::memcpy(&result.rgba[std::size_t{row} * result.width * 4], pixels + row * stride,
                std::size_t{result.width} * 4);
  }
  return result;
}

// The paths offered while the program owns the clipboard with a file list.
struct OfferedFiles {
  std::vector<std::string> uris;
};

// Runs when another program asks for the list. The array only borrows the stored strings, and GTK
// needs the null at its end.
void serve_uris(::GtkClipboard*, GtkSelectionData* selection, guint, gpointer data) {
  const auto& offered = *static_cast<OfferedFiles*>(data);
  std::vector<gchar*> uris;
  for (const auto& uri : offered.uris) uris.push_back(const_cast<gchar*>(uri.c_str()));
  uris.push_back(nullptr);
  gtk_selection_data_set_uris(selection, uris.data());
}

// GTK calls this once the clipboard's contents are replaced, which ends the life of the list.
void forget_uris(::GtkClipboard*, gpointer data) { delete static_cast<OfferedFiles*>(data); }

}  // namespace

Result<std::vector<std::string>> GtkClipboard::read_file_list() {
  return loop_.call([]() -> Result<std::vector<std::string>> {
    auto* clipboard = system_clipboard();
    if (!clipboard) return fail(kNoDisplay);
    return read_uris(clipboard);
  });
}

Result<ClipboardImage> GtkClipboard::read_image() {
  return loop_.call([]() -> Result<ClipboardImage> {
    auto* clipboard = system_clipboard();
    if (!clipboard) return fail(kNoDisplay);
    return read_pixbuf(clipboard);
  });
}

Result<std::string> GtkClipboard::read_text() {
  return loop_.call([]() -> Result<std::string> {
    auto* clipboard = system_clipboard();
    if (!clipboard) return fail(kNoDisplay);
    std::unique_ptr<gchar, GFree<gchar>> text(gtk_clipboard_wait_for_text(clipboard));
    if (!text) return fail("the clipboard holds no text");
    return std::string(text.get());
  });
}

Result<void> GtkClipboard::write_text(std::string_view text) {
  return loop_.call([text = std::string(text)]() -> Result<void> {
    auto* clipboard = system_clipboard();
    if (!clipboard) return fail(kNoDisplay);
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    return {};
  });
}

Result<void> GtkClipboard::write_image(const ClipboardImage& image) {
  // Guards the pixbuf below, which reads width * height * 4 bytes: a 2 x 2 image must bring
  // exactly 16. Widening to size_t first keeps the product from wrapping at 32 bits.
  if (image.width == 0 || image.height == 0 ||
      image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return fail("image size does not match its pixels");
  }
  return loop_.call([&image]() -> Result<void> {
    auto* clipboard = system_clipboard();
    if (!clipboard) return fail(kNoDisplay);
    // g_bytes_new copies the pixels and the pixbuf holds its own reference to that copy, so the
    // clipboard does not depend on the caller's image.
    std::unique_ptr<GBytes, decltype(&g_bytes_unref)> bytes(
        g_bytes_new(image.rgba.data(), image.rgba.size()), g_bytes_unref);
    std::unique_ptr<GdkPixbuf, ObjectUnref> pixbuf(gdk_pixbuf_new_from_bytes(
        bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, image.width, image.height, image.width * 4));
    gtk_clipboard_set_image(clipboard, pixbuf.get());
    return {};
  });
}

Result<void> GtkClipboard::write_file_list(const std::vector<std::string>& paths) {
  auto offered = std::make_unique<OfferedFiles>();
  // Converted before the clipboard is touched: one path that cannot become a URI, such as a
  // relative one, fails the whole call and leaves the old contents in place.
  for (const auto& path : paths) {
    GError* error = nullptr;
    std::unique_ptr<gchar, GFree<gchar>> uri(g_filename_to_uri(path.c_str(), nullptr, &error));
    if (!uri) {
      std::string message = error->message;
      g_error_free(error);
      return fail(message);
    }
    offered->uris.emplace_back(uri.get());
  }
  return loop_.call([&offered]() -> Result<void> {
    auto* clipboard = system_clipboard();
    if (!clipboard) return fail(kNoDisplay);
    static const GtkTargetEntry kTargets[] = {{const_cast<gchar*>("text/uri-list"), 0, 0}};
    // Ownership passes to GTK here, after the display check, so the early return above still frees
    // the list through `offered`.
    OfferedFiles* data = offered.release();
    // When GTK refuses, it does not call `forget_uris`, so the list has to be deleted here.
    if (!gtk_clipboard_set_with_data(clipboard, kTargets, 1, serve_uris, forget_uris, data)) {
      delete data;
      return fail("the clipboard refused the file list");
    }
    return {};
  });
}

}  // namespace larkscrib::platform::linux_impl

namespace larkscrib::platform {
std::unique_ptr<Clipboard> make_clipboard(MainLoop& loop) {
  return std::make_unique<linux_impl::GtkClipboard>(loop);
}
}  // namespace larkscrib::platform
