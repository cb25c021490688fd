# Installing, and the Debian package made from the same files by `make package`: stripped
# programs (the build tree keeps their debug information), compressed manual pages, the
# copyright file and changelog, the desktop entry, its icon and the AppStream metainfo. The
# package is native (built from this tree, version without a Debian revision), so its
# changelog is changelog.gz in Debian's changelog format.
include(GNUInstallDirs)

# Debian's convention for the packager's identity (as dch uses it), else the project's.
if(DEFINED ENV{DEBFULLNAME} AND DEFINED ENV{DEBEMAIL})
  set(maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(maintainer "krshell authors <krshell@example.org>")
endif()
set(KRSHELL_MAINTAINER "${maintainer}" CACHE STRING "Maintainer of the Debian package: Name <address>")
set(KRSHELL_HOMEPAGE "https://krshell.example.org" CACHE STRING "The project's home page (package and AppStream metadata)")
set(KRSHELL_APP_ID org.example.krshell)

set(staged ${CMAKE_BINARY_DIR}/package)
configure_file(data/changelog.in ${staged}/changelog @ONLY)
configure_file(data/krshell.metainfo.xml.in ${staged}/${KRSHELL_APP_ID}.metainfo.xml @ONLY)
set(compressed)
foreach(file docs/krshell.1 docs/krcmd.1 ${staged}/changelog)
  get_filename_component(name ${file} NAME)
  add_custom_command(
    OUTPUT ${staged}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -DINPUT=${file} -DOUTPUT=${staged}/${name}.gz -P ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    DEPENDS ${file} ${CMAKE_SOURCE_DIR}/cmake/gzip.cmake
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR})
  list(APPEND compressed ${staged}/${name}.gz)
endforeach()
add_custom_target(compressed ALL DEPENDS ${compressed})

install(TARGETS krshell krcmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Below lib/krshell: a library right in a directory of lib would get ldconfig calls it needs not.
install(TARGETS krdosbox_start LIBRARY DESTINATION lib/krshell/preload)
install(FILES data/krshell.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${CMAKE_BINARY_DIR}/krshell.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/64x64/apps)
install(FILES ${staged}/krshell.1.gz ${staged}/krcmd.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${staged}/${KRSHELL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES data/copyright ${staged}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME krshell)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_PRE_BUILD_SCRIPTS ${CMAKE_SOURCE_DIR}/cmake/strip_comment.cmake)
set(CPACK_PACKAGE_CONTACT "${KRSHELL_MAINTAINER}")
set(CPACK_PACKAGE_HOMEPAGE_URL "${KRSHELL_HOMEPAGE}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "mouse-driven menu shell for Korundelith games")
set(CPACK_PACKAGE_DESCRIPTION [[
krshell lists the Korundelith games you take part in and runs their utility
programs for you. A click on a game opens a grid of programs; a click on a
program runs it for that game, with the game's directory and your player
number put into its command line, in the window's 80 x 25 text mode, and
brings the menu back.

The Setup screens edit the list of games and the list of programs in place,
field by field. The screens are drawn in 640 x 480 pixels and 16 colours,
games and programs are found through DOS drives and paths over your files,
and the small DOS-style command interpreter krcmd runs the programs.]])
# A companion to a game rather than a game: its programs stay in /usr/bin.
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# DOS utility programs run in DOSBox; without it they say so and everything else works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS dosbox)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
include(CPack)
