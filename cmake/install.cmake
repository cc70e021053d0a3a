# What `cmake --install` lays out, as the desktop's conventions expect (scripts/run.sh installs
# into ~/.local, the Debian package into /usr):
#   PREFIX/lib/larkscrib/   the program and its web engine module, a folder of its own: an update
#                           replaces it whole (docs/updates.md)
#   PREFIX/bin/larkscrib    a link to the program
#   PREFIX/share/applications/app.larkscrib.LarkScrib.desktop, PREFIX/share/metainfo/..., and
#   the icon in PREFIX/share/icons/hicolor
set(program_dir lib/larkscrib)
set(packaging ${PROJECT_SOURCE_DIR}/packaging/linux)
set(staged ${PROJECT_BINARY_DIR}/packaging)
file(MAKE_DIRECTORY ${staged})

install(TARGETS larkscrib RUNTIME DESTINATION ${program_dir})
install(TARGETS larkscrib_web_engine LIBRARY DESTINATION ${program_dir})
file(CREATE_LINK ../${program_dir}/larkscrib ${staged}/larkscrib SYMBOLIC)
install(FILES ${staged}/larkscrib DESTINATION bin)

# The Exec line names the installed program, so the entry is written when the prefix is known.
install(CODE "set(LARKSCRIB_DESKTOP_IN \"${packaging}/app.larkscrib.LarkScrib.desktop.in\")
  set(LARKSCRIB_DESKTOP_OUT \"${staged}/app.larkscrib.LarkScrib.desktop\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/desktop_entry.cmake\")")
install(FILES ${staged}/app.larkscrib.LarkScrib.desktop DESTINATION share/applications)
configure_file(${packaging}/app.larkscrib.LarkScrib.metainfo.xml
               ${staged}/app.larkscrib.LarkScrib.metainfo.xml @ONLY)
install(FILES ${staged}/app.larkscrib.LarkScrib.metainfo.xml DESTINATION share/metainfo)

# The icon: the SVG, and PNG sizes drawn from it for desktops that want them. Its name, like the
# entry's and the metainfo's, is the AppStream component id (reverse DNS of the product's
# domain); the data folder keeps the application identifier app.larkscrib.
find_program(RSVG_CONVERT rsvg-convert REQUIRED)
install(FILES ${packaging}/app.larkscrib.LarkScrib.svg DESTINATION share/icons/hicolor/scalable/apps)
set(icon_pngs)
foreach(size 16 24 32 48 64 128 256)
  set(png ${staged}/icons/${size}/app.larkscrib.LarkScrib.png)
  add_custom_command(
    OUTPUT ${png}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${staged}/icons/${size}
    COMMAND ${RSVG_CONVERT} --width ${size} --height ${size} --output ${png}
            ${packaging}/app.larkscrib.LarkScrib.svg
    DEPENDS ${packaging}/app.larkscrib.LarkScrib.svg
    VERBATIM)
  list(APPEND icon_pngs ${png})
  install(FILES ${png} DESTINATION share/icons/hicolor/${size}x${size}/apps)
endforeach()
add_custom_target(larkscrib_icons ALL DEPENDS ${icon_pngs})

# The Debian package: `cpack -G DEB` in the build folder. Its dependencies are computed from the
# libraries that the program and its module link (dpkg-shlibdeps).
set(CPACK_PACKAGE_NAME larkscrib)
set(CPACK_PACKAGE_VENDOR "LarkScrib")
set(CPACK_PACKAGE_CONTACT "LarkScrib <support@larkscrib.app>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dictate text into any application")
set(CPACK_PACKAGE_DESCRIPTION
    "Press a global hotkey, speak, and the recognised text lands on the clipboard and, with\n"
    "automatic paste, in the focused window. LarkScrib lives in the tray.")
set(CPACK_PACKAGE_HOMEPAGE_URL "https://larkscrib.app")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_PREFIX /usr)
# Installed under DESTDIR with the prefix /usr, so that what is written at install time (the
# desktop entry's Exec line) names /usr, not the staging folder.
set(CPACK_SET_DESTDIR ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Not linked, but reached at run time: the session bus, the keyring that keeps the key of the
# stored provider keys, the sound server's client side and a notification service.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | kwalletmanager, pulseaudio | pipewire-pulse")
set(CPACK_DEBIAN_PACKAGE_DEPENDS "dbus")
include(CPack)
