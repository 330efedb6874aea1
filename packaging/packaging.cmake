# Install rules and the two Debian packages (CPack DEB, one component each):
#   tunvex        the client: /usr/bin/tunvex, tunvex_set_relay, the shipped
#                 template and pictures in /usr/share/tunvex, desktop entry, icon
#   tunvexserver  the relay: /usr/bin/tunvexserver and its systemd service
# scripts/package.sh builds them; scripts/check-package.sh tries them out.

include(GNUInstallDirs)

set(TUNVEX_PACKAGING_DIR ${CMAKE_CURRENT_LIST_DIR})
set(TUNVEX_SHARE_DIR ${CMAKE_INSTALL_DATADIR}/tunvex)

# ---- client ----
install(TARGETS tunvex tunvex_set_relay RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/data/template.xml DESTINATION ${TUNVEX_SHARE_DIR} COMPONENT client)
install(FILES ${TUNVEX_IMAGES} DESTINATION ${TUNVEX_SHARE_DIR}/images COMPONENT client)
install(FILES ${TUNVEX_PACKAGING_DIR}/tunvex.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT client)
install(FILES ${CMAKE_SOURCE_DIR}/images/logo.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/24x24/apps
        RENAME tunvex.png COMPONENT client)

# ---- relay ----
install(TARGETS tunvexserver RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT server)
# Debian 12 keeps packaged units below /lib.
install(FILES ${TUNVEX_PACKAGING_DIR}/tunvexserver.service DESTINATION /lib/systemd/system COMPONENT server)
install(FILES ${TUNVEX_PACKAGING_DIR}/tunvexserver.default DESTINATION /etc/default RENAME tunvexserver
        COMPONENT server)

# ---- documents every Debian package carries ----
configure_file(${TUNVEX_PACKAGING_DIR}/debian/changelog.in ${CMAKE_BINARY_DIR}/packaging/changelog @ONLY)
find_program(TUNVEX_GZIP gzip)
if(TUNVEX_GZIP)
  # -n: no name or time stamp inside, so the package is reproducible.
  execute_process(COMMAND ${TUNVEX_GZIP} -9nf ${CMAKE_BINARY_DIR}/packaging/changelog)
endif()
foreach(package_and_component tunvex:client tunvexserver:server)
  string(REPLACE ":" ";" pair ${package_and_component})
  list(GET pair 0 package)
  list(GET pair 1 component)
  install(FILES ${TUNVEX_PACKAGING_DIR}/debian/copyright ${CMAKE_BINARY_DIR}/packaging/changelog.gz
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${package} COMPONENT ${component})
endforeach()

# ---- CPack ----
# Description lines: CPack indents them for the control file (".": empty line).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tunvex)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "Tunvex developers <dev@tunvex.example>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL client server)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SOURCE tunvex)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tunvex.example/")

set(CPACK_DEBIAN_CLIENT_PACKAGE_NAME tunvex)
set(CPACK_DEBIAN_CLIENT_FILE_NAME tunvex_${PROJECT_VERSION}_amd64.deb)
set(CPACK_COMPONENT_CLIENT_DESCRIPTION "map TCP services between devices through a relay
Tunvex maps TCP services between devices. Every device runs this client,
which keeps one WebSocket connection to a relay server. Through the relay
a device sees the ports the other devices of its organization share, maps
any of them to a local port and shares its own under access rules.
.
This package holds the client window (tunvex) and its headless engine
(tunvex runcmd).")

set(CPACK_DEBIAN_SERVER_PACKAGE_NAME tunvexserver)
set(CPACK_DEBIAN_SERVER_FILE_NAME tunvexserver_${PROJECT_VERSION}_amd64.deb)
set(CPACK_COMPONENT_SERVER_DESCRIPTION "relay server for Tunvex port mapping
The relay every Tunvex device connects to. It keeps the devices, the map
indexes of their services and the organizations in one SQLite database
and forwards mapped connections between devices.
.
This package runs it as the systemd service tunvexserver, with its
database in /var/lib/tunvex, and can serve Prometheus metrics.")
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_EXTRA
    ${TUNVEX_PACKAGING_DIR}/debian/server/conffiles
    ${TUNVEX_PACKAGING_DIR}/debian/server/postinst
    ${TUNVEX_PACKAGING_DIR}/debian/server/prerm
    ${TUNVEX_PACKAGING_DIR}/debian/server/postrm)
set(CPACK_DEBIAN_SERVER_PACKAGE_CONTROL_STRICT_PERMISSION ON)

include(CPack)
