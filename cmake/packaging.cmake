# The Debian package: `cpack -G DEB` in a build directory (or `make package`).
# It holds what `cmake --install` puts in place: kavro-cli, and the window
# (kavro) with its .desktop entry and icon when the window is built.

set(CPACK_PACKAGE_NAME "kavro")
set(CPACK_PACKAGE_VENDOR "KAVRO")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "In-circuit programmer for AT89S51/S52 family 8051 chips")
string(CONCAT CPACK_PACKAGE_DESCRIPTION
    "KAVRO programs the code flash of AT89S51, AT89S52, AT89LS51, AT89LS52 and\n"
    "AT89S8253 microcontrollers in the target circuit through a serial-port kit\n"
    "driven on its control lines. It has a small window (kavro) and a\n"
    "command-line front (kavro-cli).")
set(CPACK_PACKAGE_CONTACT "KAVRO developers <kavro@example.invalid>")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_PACKAGE_SECTION "electronics")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# Our own libraries are linked in statically; Qt 6 and the C/C++ runtimes are
# the system's. Qt at least in the minor version we were built with.
set(kavro_qt_at_least "")
if(Qt6Core_VERSION)
    string(REGEX MATCH "^[0-9]+\\.[0-9]+" kavro_qt_minor "${Qt6Core_VERSION}")
    set(kavro_qt_at_least " (>= ${kavro_qt_minor})")
endif()
set(kavro_deb_depends "libc6" "libstdc++6" "libqt6core6${kavro_qt_at_least}" "libftdi1-2" "libusb-1.0-0")
if(KAVRO_APP)
    list(APPEND kavro_deb_depends "libqt6gui6${kavro_qt_at_least}"
                                  "libqt6widgets6${kavro_qt_at_least}"
                                  "libqt6svg6${kavro_qt_at_least}"
                                  # Qt's own dialogs and buttons in Czech
                                  "qt6-translations-l10n")
endif()
list(JOIN kavro_deb_depends ", " CPACK_DEBIAN_PACKAGE_DEPENDS)

# The FTDI adapters' udev rule: the logged-in user may open them.
if(NOT WIN32)
    install(FILES ${PROJECT_SOURCE_DIR}/cmake/70-kavro-ftdi.rules DESTINATION lib/udev/rules.d)
endif()

include(CPack)
