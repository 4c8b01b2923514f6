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
  "Velmora reads Word documents (.doc) and Excel workbooks (.xls) stored in the product\n\
database, has LibreOffice save each as an HTML page and records the page back in the\n\
database. This package holds the library libvelmora (C and C++ interface, headers,\n\
CMake and pkg-config files), the velmora command, its message catalogues, the\n\
schema scripts for SQLite and PostgreSQL and the sample documents of velmora demo.")
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # velmora_<version>_<arch>.deb
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries linked (libc, libstdc++, libodbc, the UNO runtime) come from dpkg-shlibdeps;
# what is only driven at run time is named here: the office's Writer and Calc, the ODBC
# driver manager and the SQLite driver of the embedded store; psqlODBC for PostgreSQL.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The linker cache is refreshed by dpkg's ldconfig trigger: no maintainer scripts, so that
# apt-get remove leaves nothing behind, not even a package state.
configure_file(${PROJECT_SOURCE_DIR}/cmake/deb-triggers ${CMAKE_BINARY_DIR}/cmake/deb/triggers COPYONLY)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_BINARY_DIR}/cmake/deb/triggers)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/deb-no-scripts.cmake)
set(CPACK_DEBIAN_PACKAGE_DEPENDS
  "libreoffice-writer-nogui | libreoffice-writer, libreoffice-calc-nogui | libreoffice-calc, unixodbc, libsqliteodbc")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS odbc-postgresql)
include(CPack)
