// The tray as a desktop's notification area sees it: a StatusNotifierItem registered with the
// headless environment's watcher, driven over the session bus.

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "fakes/block_on.h"
#include "fakes/fake_app.h"
#include "fakes/recording_state.h"
#include "integration/support/log_events.h"
#include "integration/support/loop_thread.h"
#include "integration/support/poll.h"
#include "platform/linux/linux_tray.h"
#include "publication/state_publication.h"
#include "state/app_state.h"
#include "tray/tray.h"

namespace larkscrib {
namespace {

using testing::LoopThread;

// What the bus shows of the item follows the program's calls with a delay: polled until it does.
bool eventually(const std::function<bool()>& condition) { return testing::poll_until(condition); }

// The bus name this process's item registered with the watcher, from the watcher's log.
std::string registered_item() {
  const char* log = std::getenv("HL_SNI_LOG");
  if (!log) return "";
  std::ifstream in(log);
  const std::string mine = "-" + std::to_string(getpid()) + "-";
  std::string line, item;
  while (std::getline(in, line)) {
    auto at = line.find("RegisterStatusNotifierItem from ");
    auto name = line.substr(line.rfind(' ') + 1);
    if (at != std::string::npos && name.find(mine) != std::string::npos) item = name;
  }
  return item;
}

GVariant* call(GDBusConnection* bus, const std::string& name, const char* path,
               const char* interface, const char* method, GVariant* args) {
  GError* error = nullptr;
  GVariant* reply =
      g_dbus_connection_call_sync(bus, name.c_str(), path, interface, method, args, nullptr,
                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    ADD_FAILURE() << method << ": " << error->message;
    g_error_free(error);
  }
  return reply;
}

struct Entry {
  int id;
  std::string label;  // "-" for a separator
  bool enabled;
};

std::vector<Entry> layout(GDBusConnection* bus, const std::string& name) {
  std::vector<Entry> entries;
  GVariant* reply = call(bus, name, "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                         g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
  if (!reply) return entries;
  guint revision = 0;
  GVariant* root = nullptr;
  g_variant_get(reply, "(u@(ia{sv}av))", &revision, &root);
  GVariant* children = g_variant_get_child_value(root, 2);
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    GVariant* props = nullptr;
    g_variant_get_child(child, 0, "i", &id);
    props = g_variant_get_child_value(child, 1);
    GVariantDict dict;
    g_variant_dict_init(&dict, props);
    const char* label = "";
    const char* type = "";
    gboolean enabled = TRUE;
    g_variant_dict_lookup(&dict, "label", "&s", &label);
    g_variant_dict_lookup(&dict, "type", "&s", &type);
    g_variant_dict_lookup(&dict, "enabled", "b", &enabled);
    entries.push_back({id, std::string(type) == "separator" ? "-" : label, enabled != FALSE});
    g_variant_dict_clear(&dict);
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(root);
  g_variant_unref(reply);
  return entries;
}

std::string labels(const std::vector<Entry>& entries) {
  std::string text;
  for (const auto& entry : entries) text += entry.label + (entry.enabled ? "" : "(off)") + "|";
  return text;
}

// A string property of the item, as a host reads it.
std::string item_property(GDBusConnection* bus, const std::string& name, const char* property) {
  GVariant* reply = call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
  if (!reply) return "";
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  std::string text = g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                         ? g_variant_get_string(value, nullptr)
                         : "(not a string)";
  g_variant_unref(value);
  g_variant_unref(reply);
  return text;
}

// The menu this process has popped up, in the form of labels(); call on the main loop.
GtkMenu* popped_menu() {
  GtkMenu* found = nullptr;
  GList* windows = gtk_window_list_toplevels();
  for (GList* at = windows; at; at = at->next) {
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(at->data));
    if (gtk_widget_get_mapped(GTK_WIDGET(at->data)) && child && GTK_IS_MENU(child)) {
      found = GTK_MENU(child);
    }
  }
  g_list_free(windows);
  return found;
}

std::string popped_labels(GtkMenu* menu) {
  std::string text;
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* at = items; at; at = at->next) {
    GtkWidget* item = GTK_WIDGET(at->data);
    text += GTK_IS_SEPARATOR_MENU_ITEM(item) ? "-" : gtk_menu_item_get_label(GTK_MENU_ITEM(item));
    text += gtk_widget_get_sensitive(item) ? "|" : "(off)|";
  }
  g_list_free(items);
  return text;
}

void activate_popped_item(GtkMenu* menu, const std::string& label) {
  GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* at = items; at; at = at->next) {
    GtkWidget* item = GTK_WIDGET(at->data);
    if (!GTK_IS_SEPARATOR_MENU_ITEM(item) &&
        gtk_menu_item_get_label(GTK_MENU_ITEM(item)) == label) {
      gtk_menu_item_activate(GTK_MENU_ITEM(item));
    }
  }
  g_list_free(items);
}

std::string icon_pixmap(GDBusConnection* bus, const std::string& name) {
  GVariant* reply = call(bus, name, "/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", "org.kde.StatusNotifierItem", "IconPixmap"));
  if (!reply) return "";
  gchar* text = g_variant_print(reply, FALSE);
  std::string printed = text;
  g_free(text);
  g_variant_unref(reply);
  return printed;
}

// The tray icon of the program, registered with the environment's watcher, and the session bus
// a host reads it over.
class SniTray : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::getenv("HL_SNI_LOG")) << "run inside tests/headless/run.sh with SNIWATCHER";
    app.manage(state);
    app.use_tray(*tray);
    ASSERT_TRUE(create_tray(app));
    ASSERT_TRUE(eventually([&] { return !(item = registered_item()).empty(); }));
    bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    ASSERT_TRUE(bus);
  }

  void TearDown() override {
    if (bus) g_object_unref(bus);
    // The icon's animation task reads the state and the tray on the runtime's thread: it ends
    // before the app drops the state.
    app.runtime().shutdown(std::chrono::seconds(5));
    main.run([&] { tray.reset(); });
  }

  // Publishes `state` as the recording flows do: from a task on the runtime's thread.
  void publish(const RecordingState& published) {
    ASSERT_TRUE(fakes::block_on(app.runtime(),
                                [](App& app, AppState& state, RecordingState published) -> Task<> {
                                  fakes::drive_to(*state.session(), published);
                                  update_tray_state(app, published);
                                  co_return;
                                }(app, *state, published)));
  }

  LoopThread main;
  std::unique_ptr<platform::Tray> tray = platform::make_linux_tray(main.hand_off);
  fakes::FakeApp app;
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::string item;
  GDBusConnection* bus = nullptr;
};

TEST_F(SniTray, RegistersAndServesMenuClicksAndAnimatedIcons) {
  const std::string idle =
      "Ready(off)|Start Recording|-|Check for Updates|-|History|Settings|-|Quit|";
  EXPECT_TRUE(eventually([&] { return labels(layout(bus, item)) == idle; }))
      << labels(layout(bus, item));
  const auto idle_icon = icon_pixmap(bus, item);

  // While Recording is published the icon keeps changing; after Idle it stays put.
  testing::LogEvents log;
  publish(RecordingState::recording());
  EXPECT_TRUE(eventually([&] {
    return labels(layout(bus, item)) ==
           "🔴 Recording...(off)|Stop Recording|Cancel Recording|-|Check for Updates|-|History|"
           "Settings|-|Quit|";
  })) << labels(layout(bus, item));
  const auto first = icon_pixmap(bus, item);
  EXPECT_TRUE(eventually([&] { return icon_pixmap(bus, item) != first; }));

  publish(RecordingState::idle());
  EXPECT_TRUE(eventually([&] { return labels(layout(bus, item)) == idle; }));
  // The animation sees the publication at its next frame and stops, drawing nothing more: every
  // frame it drew was queued before the idle icon, which the publication sets after reading
  // the desktop's colour scheme.
  ASSERT_TRUE(log.wait_for("debug tray icon animation stopped")) << log.text();
  EXPECT_TRUE(eventually([&] { return icon_pixmap(bus, item) == idle_icon; }))
      << "the idle icon never came back";
  main.run([] {});  // whatever was queued for the tray has been done
  EXPECT_EQ(icon_pixmap(bus, item), idle_icon) << "a frame came after the idle icon";

  // A click on "Settings" in the menu, and a left click on the icon, open the settings window.
  int settings_id = -1;
  for (const auto& entry : layout(bus, item)) {
    if (entry.label == "Settings") settings_id = entry.id;
  }
  ASSERT_GE(settings_id, 0);
  GVariant* clicked =
      call(bus, item, "/MenuBar", "com.canonical.dbusmenu", "Event",
           g_variant_new("(isvu)", settings_id, "clicked", g_variant_new_string(""), 0u));
  if (clicked) g_variant_unref(clicked);
  EXPECT_TRUE(eventually([&] { return app.has_window("settings"); }));
  ASSERT_TRUE(app.close_window("settings"));

  GVariant* activated = call(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                             "Activate", g_variant_new("(ii)", 0, 0));
  if (activated) g_variant_unref(activated);
  EXPECT_TRUE(eventually([&] { return app.has_window("settings"); }));
}

// A host that shows no menu of its own: it reads the title and calls ContextMenu on a right click.
TEST_F(SniTray, ShowsTheProgramsNameAndPopsItsMenuUpForHostsThatCallContextMenu) {
  EXPECT_EQ(item_property(bus, item, "Title"), "LarkScrib");
  EXPECT_EQ(item_property(bus, item, "Id"), "main-tray");

  GVariant* reply = call(bus, item, "/StatusNotifierItem", "org.kde.StatusNotifierItem",
                         "ContextMenu", g_variant_new("(ii)", 40, 30));
  if (reply) g_variant_unref(reply);
  std::string shown;
  EXPECT_TRUE(eventually([&] {
    main.run([&] { shown = popped_menu() ? popped_labels(popped_menu()) : ""; });
    return shown == "Ready(off)|Start Recording|-|Check for Updates|-|History|Settings|-|Quit|";
  })) << shown;

  // Its items do what the exported menu's items do.
  main.run([&] {
    if (GtkMenu* menu = popped_menu()) activate_popped_item(menu, "Settings");
  });
  EXPECT_TRUE(eventually([&] { return app.has_window("settings"); }));
}

}  // namespace
}  // namespace larkscrib
