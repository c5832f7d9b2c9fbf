# What `cmake --install` puts where, as Linux programs are laid out under a prefix:
#   bin/                           the programs (tavinst made afresh from the installed parts)
#   lib/vyx/                       libvyxplatform.so, the programs' and the plug-in's shared layers
#   lib/vyx/plugins/npvyxrun.so    the player plug-in, where vyxplay (../lib/vyx/plugins from its
#                                  own folder) and plug-in hosts look for it
#   share/man/man1/                a man page for each program
#   share/bash-completion/completions/
#   share/mime/packages/vyx.xml    the MIME type application/x-vyx (glob and header magic)
#   share/applications/            desktop entries for vyxplay (opens .vyx files) and tavpack
#   share/thumbnailers/            vyxdec thumbnail for file managers
#   share/vyx/web/                 the web player's files, when scripts/build-web.sh built them
# `cpack -G DEB` in the build folder packs the same files as vyx_VERSION_amd64.deb.
include(GNUInstallDirs)

# vyxdec-video is `vyxdec video`, which vyxdec starts from its own folder.
set(VYX_PROGRAMS tavpack vyxdec vyxdec-video vyxmux vyxsample vyxframes vyxplay)
# lib/vyx and lib/vyx/plugins are fixed names: vyxplay finds the plug-in at ../lib/vyx/plugins.
set(VYX_LIB_DIR lib/vyx)

# The build tree keeps CMake's own run paths (the build folders); the installed files find
# libvyxplatform.so relative to themselves, and the plug-in also at its installed place, for a
# copy that tavinst put into a browser's folder.
set_target_properties(${VYX_PROGRAMS} tavinst_program PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${VYX_LIB_DIR}")
set_target_properties(npvyxrun PROPERTIES
  INSTALL_RPATH "$ORIGIN/..;${CMAKE_INSTALL_PREFIX}/${VYX_LIB_DIR}")

install(TARGETS ${VYX_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS platform LIBRARY DESTINATION ${VYX_LIB_DIR} NAMELINK_SKIP)
install(TARGETS npvyxrun LIBRARY DESTINATION ${VYX_LIB_DIR}/plugins)

# tavinst is the setup program with the plug-in appended: made again from the installed program
# and plug-in, whose run paths are the installed ones.
install(TARGETS tavinst_program RUNTIME DESTINATION ${VYX_LIB_DIR})
install(CODE "
  set(root \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}\")
  execute_process(COMMAND sh \"${PROJECT_SOURCE_DIR}/setup/make_setup.sh\"
      \"\${root}/${VYX_LIB_DIR}/tavinst-program\" \"\${root}/${VYX_LIB_DIR}/plugins/npvyxrun.so\"
      \"\${root}/${CMAKE_INSTALL_BINDIR}/tavinst\"
    RESULT_VARIABLE status)
  file(REMOVE \"\${root}/${VYX_LIB_DIR}/tavinst-program\")
  if(NOT status EQUAL 0)
    message(FATAL_ERROR \"cannot make \${root}/${CMAKE_INSTALL_BINDIR}/tavinst\")
  endif()
  message(STATUS \"Made: \${root}/${CMAKE_INSTALL_BINDIR}/tavinst\")
")

# Man pages, written beside each program's options (PROGRAM.1.in), with the version filled in.
set(VYX_MAN_PAGES
  tools/tavpack tools/vyxdec tools/vyxmux tools/vyxsample tools/vyxframes tools/vyxplay
  setup/tavinst)
foreach(page ${VYX_MAN_PAGES})
  get_filename_component(name ${page} NAME)
  configure_file(${page}.1.in ${PROJECT_BINARY_DIR}/man/${name}.1 @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/man/${name}.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endforeach()

install(DIRECTORY ${PROJECT_SOURCE_DIR}/desktop/completions/
  DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/vyx.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/vyxplay.desktop ${PROJECT_SOURCE_DIR}/desktop/tavpack.desktop
  DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PROJECT_SOURCE_DIR}/desktop/vyx.thumbnailer DESTINATION ${CMAKE_INSTALL_DATADIR}/thumbnailers)

# The web player, when it was built into BUILD/web (scripts/build-web.sh): its files
# (web/files.txt, the one list of them) and the demo pages, what a server serves.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/web/files.txt)
file(STRINGS ${PROJECT_SOURCE_DIR}/web/files.txt VYX_WEB_LINES REGEX "^[^#]")
set(VYX_WEB_FILES index.html old-page.html demo.vyx)
foreach(line ${VYX_WEB_LINES})
  string(REGEX REPLACE " .*" "" name "${line}")
  list(APPEND VYX_WEB_FILES ${name})
endforeach()
install(CODE "
  set(web \"${PROJECT_BINARY_DIR}/web\")
  foreach(f ${VYX_WEB_FILES})
    if(EXISTS \"\${web}/\${f}\")
      file(INSTALL \"\${web}/\${f}\" DESTINATION \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/vyx/web\")
    endif()
  endforeach()
")

# The Debian package.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vyx)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "vyx developers <vyx@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "small palettised movies for web pages")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "the compressor tavpack, the player plug-in npvyxrun.so
 with its host vyxplay, the setup program tavinst and the tools vyxdec and vyxmux for
 small palettised .vyx movies, with a MIME type, desktop entries and a thumbnailer.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# dpkg-shlibdeps finds libvyxplatform.so, the package's own, in the build.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}/bin")
# The General MIDI sound font the plug-in's synthesiser loads (without it the music stays silent);
# the MIME database, desktop entries and man pages are updated by their own packages' triggers.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "timgm6mb-soundfont, shared-mime-info, xdg-utils")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
# tavinst carries the plug-in after its program: stripping would cut it off.
set(CPACK_STRIP_FILES OFF)
include(CPack)
