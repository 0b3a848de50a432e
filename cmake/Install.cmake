# The installed layout and the Debian packages (cpack -G DEB, scripts/package.sh).
#   <prefix>/bin                         the programs
#   <prefix>/lib/<multiarch>/dvrsuite    libdvrfeed.so, libvidhub.so, geoview
#   <prefix>/share/dvrsuite/gis          the map pages (Leaflet linked from libjs-leaflet)
#   <prefix>/include/dvrsuite            the public C headers
#   <prefix>/lib/<multiarch>/pkgconfig   dvrfeed.pc, vidhub.pc
# Component "runtime" is the package dvrsuite, component "dev" dvrsuite-dev.
set(pkglibdir ${DVR_INSTALL_PKGLIBDIR})
set(pkgdatadir ${DVR_INSTALL_PKGDATADIR})
set(pkgconfigdir ${DVR_INSTALL_LIBDIR}/pkgconfig)

set(DVR_PROGRAMS tripview hubview dvrgen dvrtool mediasim hubcli camfeed)
set(DVR_PRIVATE_PROGRAMS geoview)
set(installed_programs)
foreach(prog ${DVR_PROGRAMS} ${DVR_PRIVATE_PROGRAMS})
  if(TARGET ${prog})
    list(APPEND installed_programs ${prog})
    target_compile_definitions(${prog} PRIVATE DVR_VERSION="${PROJECT_VERSION}")
  endif()
endforeach()

# The installed programs find the private libraries they link (hubcli,
# camfeed: libvidhub.so.0) relative to themselves, so a DESTDIR or a
# relocated prefix works as well as /usr.
file(RELATIVE_PATH bin_to_pkglib /${CMAKE_INSTALL_BINDIR} /${pkglibdir})
foreach(prog ${DVR_PROGRAMS})
  if(TARGET ${prog})
    set_target_properties(${prog} PROPERTIES INSTALL_RPATH "$ORIGIN/${bin_to_pkglib}")
    install(TARGETS ${prog} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
  endif()
endforeach()
foreach(prog ${DVR_PRIVATE_PROGRAMS})
  if(TARGET ${prog})
    install(TARGETS ${prog} RUNTIME DESTINATION ${pkglibdir} COMPONENT runtime)
  endif()
endforeach()
# The programs open the libraries as libdvrfeed.so / libvidhub.so, so the
# unversioned names belong to the runtime package too.
install(TARGETS dvrfeed vidhub LIBRARY DESTINATION ${pkglibdir} COMPONENT runtime NAMELINK_COMPONENT runtime)

if(TARGET geoview)
  install(FILES ${CMAKE_SOURCE_DIR}/geoview/gis/english.html ${CMAKE_SOURCE_DIR}/geoview/gis/chinese.html
                ${CMAKE_SOURCE_DIR}/geoview/gis/geomap.js ${CMAKE_SOURCE_DIR}/geoview/gis/geomap.css
          DESTINATION ${pkgdatadir}/gis COMPONENT runtime)
  # Leaflet stays Debian's (libjs-leaflet): the pages reach it through
  # relative links made for the prefix the install goes to.
  foreach(f leaflet.js leaflet.css images/layers.png images/layers-2x.png images/marker-icon.png
            images/marker-icon-2x.png images/marker-shadow.png)
    get_filename_component(sub ${f} DIRECTORY)
    get_filename_component(name ${f} NAME)
    install(CODE "
      set(dir \"\${CMAKE_INSTALL_PREFIX}/${pkgdatadir}/gis/${sub}\")
      file(RELATIVE_PATH rel \"\${dir}\" \"${GEOVIEW_LEAFLET_DIR}/${f}\")
      file(MAKE_DIRECTORY \"\$ENV{DESTDIR}\${dir}\")
      message(STATUS \"Linking: \$ENV{DESTDIR}\${dir}/${name} -> \${rel}\")
      file(CREATE_LINK \"\${rel}\" \"\$ENV{DESTDIR}\${dir}/${name}\" SYMBOLIC)"
      COMPONENT runtime)
  endforeach()
endif()

# Desktop entries, icons, shell completion, the package's documents.
install(FILES packaging/tripview.desktop packaging/hubview.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications COMPONENT runtime)
install(FILES packaging/icons/tripview.svg packaging/icons/hubview.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps COMPONENT runtime)
install(FILES packaging/completion/dvrtool packaging/completion/hubcli
        DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions COMPONENT runtime)
set(changelog ${CMAKE_BINARY_DIR}/packaging/changelog.gz)
add_custom_command(OUTPUT ${changelog}
  COMMAND gzip -9n -c ${CMAKE_SOURCE_DIR}/packaging/changelog > ${changelog}
  DEPENDS ${CMAKE_SOURCE_DIR}/packaging/changelog)
add_custom_target(package_docs ALL DEPENDS ${changelog})
foreach(component runtime dev)
  if(component STREQUAL "runtime")
    set(docdir ${CMAKE_INSTALL_DATADIR}/doc/dvrsuite)
  else()
    set(docdir ${CMAKE_INSTALL_DATADIR}/doc/dvrsuite-dev)
  endif()
  install(FILES packaging/copyright ${changelog} DESTINATION ${docdir} COMPONENT ${component})
endforeach()

# Manual pages, made by help2man from each program's --help and --version.
find_program(HELP2MAN help2man)
if(HELP2MAN)
  set(man_pages)
  set(man_tripview "play the recordings of a vehicle DVR")
  set(man_hubview "live view of the cameras of a media server")
  set(man_geoview "the map window of the player")
  set(man_dvrgen "write a synthetic DVR recording set")
  set(man_dvrtool "inspect, cut and export DVR recordings")
  set(man_mediasim "a media server for tests and demonstrations")
  set(man_hubcli "command-line client of a media server")
  set(man_camfeed "publish a camera stream to a media server")
  foreach(prog ${installed_programs})
    set(page ${CMAKE_BINARY_DIR}/man/${prog}.1.gz)
    add_custom_command(OUTPUT ${page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${CMAKE_COMMAND} -E env QT_QPA_PLATFORM=offscreen
              ${HELP2MAN} --no-info --no-discard-stderr --section=1 --name=${man_${prog}}
              --output=${CMAKE_BINARY_DIR}/man/${prog}.1 $<TARGET_FILE:${prog}>
      COMMAND gzip -9n -f ${CMAKE_BINARY_DIR}/man/${prog}.1
      DEPENDS ${prog}
      COMMENT "manual page ${prog}.1")
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT runtime)
else()
  message(STATUS "help2man not found (scripts/deps.sh installs it): no manual pages")
endif()

# The development package: the C headers and pkg-config files.
install(FILES ${CMAKE_SOURCE_DIR}/dvrfeed/include/dvrfeed.h ${CMAKE_SOURCE_DIR}/vidhub/include/vidhub.h
              ${CMAKE_SOURCE_DIR}/vidhub/include/vidhub_cam.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/dvrsuite COMPONENT dev)
file(RELATIVE_PATH pc_to_prefix /${pkgconfigdir} /)
foreach(pc dvrfeed vidhub)
  configure_file(packaging/${pc}.pc.in ${CMAKE_BINARY_DIR}/packaging/${pc}.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/packaging/${pc}.pc DESTINATION ${pkgconfigdir} COMPONENT dev)
endforeach()

# Everything the packages hold (scripts/package.sh builds this, then cpack).
add_custom_target(packaged)
add_dependencies(packaged dvrfeed vidhub package_docs ${installed_programs})
if(TARGET man_pages)
  add_dependencies(packaged man_pages)
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_PACKAGE_NAME dvrsuite)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "dvrsuite developers <dvrsuite@example.org>")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime dev)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/bin)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME dvrsuite)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION video)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_DEPENDS "libjs-leaflet")
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
  "vehicle video-surveillance tool set\nThe DVR recording player tripview with its map window, the live view\nhubview, the media client core libvidhub and the recording library\nlibdvrfeed, and the command-line tools dvrgen, dvrtool, mediasim, hubcli\nand camfeed.")
set(CPACK_DEBIAN_DEV_PACKAGE_NAME dvrsuite-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEV_PACKAGE_DEPENDS "dvrsuite (= ${PROJECT_VERSION})")
set(CPACK_DEBIAN_DEV_DESCRIPTION
  "vehicle video-surveillance tool set - development files\nThe C headers dvrfeed.h, vidhub.h and vidhub_cam.h and the pkg-config\nfiles dvrfeed and vidhub for hosts of the recording library and the media\nclient core.")
set(CPACK_STRIP_FILES ON)
set(CPACK_OUTPUT_FILE_PREFIX ${CMAKE_BINARY_DIR}/packages)
include(CPack)
