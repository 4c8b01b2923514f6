# Run by CPack after it made the package (CPACK_POST_BUILD_SCRIPTS): CPack adds a postinst
# and a postrm that only call ldconfig for a library in /usr/lib; dpkg's ldconfig trigger
# (the control file "triggers") does that job. Puts the package's own scripts in their place
# (CPACK_VELMORA_SCRIPTS: the watch service's user, stopping it, purging its state) and
# builds the package again.
find_program(DPKG_DEB dpkg-deb REQUIRED)
foreach(deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT deb MATCHES "\\.deb$")
    continue()
  endif()
  set(tree "${deb}.tree")
  file(REMOVE_RECURSE "${tree}")
  execute_process(COMMAND ${DPKG_DEB} -R "${deb}" "${tree}" COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE "${tree}/DEBIAN/postinst" "${tree}/DEBIAN/postrm")
  if(NOT EXISTS "${tree}/DEBIAN/triggers")
    message(FATAL_ERROR "${deb}: no ldconfig trigger")
  endif()
  foreach(script IN LISTS CPACK_VELMORA_SCRIPTS)
    get_filename_component(name "${script}" NAME)
    file(COPY "${script}" DESTINATION "${tree}/DEBIAN"
      FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
                       WORLD_READ WORLD_EXECUTE)
  endforeach()
  execute_process(COMMAND ${DPKG_DEB} --root-owner-group -Zxz --build "${tree}" "${deb}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE "${tree}")
endforeach()
