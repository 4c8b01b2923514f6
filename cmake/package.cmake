# The manual page and the Debian package (cpack -G DEB in a build configured for /usr;
# scripts/package does both).
find_program(GZIP gzip REQUIRED)
set(VELMORA_MAN_PAGE ${CMAKE_BINARY_DIR}/man/velmora.1.gz)
add_custom_command(OUTPUT ${VELMORA_MAN_PAGE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
  COMMAND ${GZIP} -9n -c ${PROJECT_SOURCE_DIR}/man/velmora.1 > ${VELMORA_MAN_PAGE}
  DEPENDS ${PROJECT_SOURCE_DIR}/man/velmora.1 VERBATIM)
add_custom_target(velmora_man ALL DEPENDS ${VELMORA_MAN_PAGE})
install(FILES ${VELMORA_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME velmora)
set(CPACK_PACKAGE_VENDOR "Velmora")
set(CPACK_PACKAGE_CONTACT "Velmora maintainers <maintainers@velmora.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "report documents in the product database made into web pages")
set(CPACK_PACKAGE_DESCRIPTION
  "Velmora reads Word documents (.doc) and Excel workbooks (.xls) stored in the\n\
product database, has LibreOffice save each as an HTML page and records the\n\
page back in the database. This package holds the library libvelmora (C and\n\
C++ interface, headers, CMake and pkg-config files), the velmora command, its\n\
message catalogues, the schema scripts for SQLite and PostgreSQL and the\n\
sample documents of velmora demo.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(VELMORA_DEB_RELEASE 1)
set(CPACK_DEBIAN_PACKAGE_RELEASE ${VELMORA_DEB_RELEASE})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # velmora_<version>-<release>_<arch>.deb
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries linked (libc, libstdc++, libodbc, the UNO runtime) come from dpkg-shlibdeps;
# what is only driven at run time is named here: the office's Writer and Calc, the ODBC
# driver manager and the SQLite driver of the embedded store; psqlODBC for PostgreSQL;
# libmicrohttpd, which serves the watch's health and metrics.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The linker cache is refreshed by dpkg's ldconfig trigger: no maintainer scripts, so that
# apt-get remove leaves nothing behind, not even a package state.
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/triggers ${CMAKE_BINARY_DIR}/cmake/deb/triggers COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/cmake/deb/triggers)
# The shlibs file that tells packages built against libvelmora.so.1 what to depend on.
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)

# The package's documents: its copyright and its changelog.
set(VELMORA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/velmora)
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb/changelog ${CMAKE_BINARY_DIR}/cmake/deb/changelog.Debian @ONLY)
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/cmake/deb/changelog.Debian.gz
  COMMAND ${GZIP} -9n -c ${CMAKE_BINARY_DIR}/cmake/deb/changelog.Debian
          > ${CMAKE_BINARY_DIR}/cmake/deb/changelog.Debian.gz
  DEPENDS ${CMAKE_BINARY_DIR}/cmake/deb/changelog.Debian VERBATIM)
add_custom_target(velmora_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/cmake/deb/changelog.Debian.gz)
install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/copyright
  ${CMAKE_BINARY_DIR}/cmake/deb/changelog.Debian.gz DESTINATION ${VELMORA_DOC_DIR})

# The configuration files, for an installation in /usr only (the system's /etc); dpkg keeps
# them when the package is removed, and their changes when it is upgraded.
# The watch service's environment holds the store's description, which may hold a password:
# readable by root alone (systemd reads it before the service becomes its user).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  install(FILES ${PROJECT_SOURCE_DIR}/cmake/deb/velmora.reg DESTINATION /etc/velmora)
  install(FILES ${PROJECT_SOURCE_DIR}/systemd/watch.env DESTINATION /etc/velmora
    PERMISSIONS OWNER_READ OWNER_WRITE)
  file(WRITE ${CMAKE_BINARY_DIR}/cmake/deb/conffiles
    "/etc/velmora/velmora.reg\n/etc/velmora/watch.env\n")
  list(APPEND CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/cmake/deb/conffiles)
  set(VELMORA_UNIT_DIR /lib/systemd/system)
else()
  set(VELMORA_UNIT_DIR lib/systemd/system)
endif()
# The watch service and its system user.
install(FILES ${PROJECT_SOURCE_DIR}/systemd/velmora-watch.service DESTINATION ${VELMORA_UNIT_DIR})
install(FILES ${PROJECT_SOURCE_DIR}/systemd/velmora.sysusers DESTINATION lib/sysusers.d
  RENAME velmora.conf)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb/maintainer-scripts.cmake)
set(CPACK_VELMORA_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb/postinst
  ${PROJECT_SOURCE_DIR}/cmake/deb/prerm ${PROJECT_SOURCE_DIR}/cmake/deb/postrm)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libreoffice-writer-nogui | libreoffice-writer, libreoffice-calc-nogui | libreoffice-calc, unixodbc, libsqliteodbc, libmicrohttpd12, systemd")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS odbc-postgresql)
include(CPack)
