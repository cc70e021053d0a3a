// A stand-in org.kde.StatusNotifierWatcher for headless tray tests. It accepts item and host
// registrations, answers the watcher's properties and prints each registration, so tests can
// find the item's bus name and object path in its log.
#include <gio/gio.h>
#include <stdio.h>

// GDBus checks incoming calls against this XML before the handlers run: an unknown method or
// property, or arguments of another type, get an error reply without reaching them.
static const char* kIntrospection =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// Owns its strings. The handlers run from the main loop's thread, so it needs no lock.
static GPtrArray* registered_items;

static void on_method_call(GDBusConnection* connection, const char* sender, const char* path,
                           const char* interface, const char* method, GVariant* parameters,
                           GDBusMethodInvocation* invocation, gpointer user_data) {
  (void)user_data;
  const char* service = NULL;
  // "&s" borrows the string from parameters, hence the copy made for item below.
  g_variant_get(parameters, "(&s)", &service);
  // An item may register by object path alone; it then lives at that path on the sender.
  char* item = service[0] == '/' ? g_strconcat(sender, service, NULL) : g_strdup(service);
  printf("%s from %s: %s\n", method, sender, item);
  // Stdout is block-buffered when it goes to a file, so without the flush a test polling the log
  // would not see the line.
  fflush(stdout);
  if (g_str_equal(method, "RegisterStatusNotifierItem")) {
    // The array takes ownership of item and keeps it alive for the signal below; the other branch
    // has to free it. A repeated registration is listed again.
    g_ptr_array_add(registered_items, item);
    g_dbus_connection_emit_signal(connection, NULL, path, interface, "StatusNotifierItemRegistered",
                                  g_variant_new("(s)", item), NULL);
  } else {
    g_free(item);
  }
  // NULL replies with an empty tuple, which fits both methods as neither declares an out argument.
  g_dbus_method_invocation_return_value(invocation, NULL);
}

static GVariant* on_get_property(GDBusConnection* connection, const char* sender, const char* path,
                                 const char* interface, const char* property, GError** error,
                                 gpointer user_data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)error, (void)user_data;
  if (g_str_equal(property, "ProtocolVersion")) return g_variant_new_int32(0);
  // Reported as TRUE even before a host registers, so an item that asks finds a host present.
  if (g_str_equal(property, "IsStatusNotifierHostRegistered")) return g_variant_new_boolean(TRUE);
  // Only RegisteredStatusNotifierItems is left here; with no items the builder still yields a
  // valid empty "as".
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (guint i = 0; i < registered_items->len; i++) {
    g_variant_builder_add(&items, "s", (const char*)registered_items->pdata[i]);
  }
  return g_variant_builder_end(&items);
}

// No setter is needed, since the XML declares the properties read-only.
static const GDBusInterfaceVTable kVtable = {on_method_call, on_get_property, NULL, {0}};

// Runs once connected but before the name is requested, so the object already answers when clients
// see the name appear.
static void on_bus_acquired(GDBusConnection* connection, const char* name, gpointer user_data) {
  (void)name, (void)user_data;
  GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  g_dbus_connection_register_object(connection, "/StatusNotifierWatcher", info->interfaces[0],
                                    &kVtable, NULL, NULL, NULL);
}

static void on_name_acquired(GDBusConnection* connection, const char* name, gpointer user_data) {
  (void)connection, (void)user_data;
  // Printed only once the name is owned; while another process holds it, the request waits in the
  // bus's queue and this line does not appear.
  printf("watcher ready: %s\n", name);
  fflush(stdout);
}

int main(void) {
  registered_items = g_ptr_array_new_with_free_func(g_free);
  g_bus_own_name(G_BUS_TYPE_SESSION, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                 on_bus_acquired, on_name_acquired, NULL, NULL, NULL);
  // Nothing quits this loop, so the watcher serves until it is killed.
  g_main_loop_run(g_main_loop_new(NULL, FALSE));
  return 0;
}
