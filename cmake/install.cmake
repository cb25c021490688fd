# What `make install` and the Debian package (debian/rules, through dh_auto_install) install:
# the programs, the desktop entry with its icons, the AppStream metainfo, the manual pages and
# the documentation. Stripping, the changelog and the package's own fields are debhelper's.
include(GNUInstallDirs)

# The application's id: the metainfo's <id>, and the name the desktop entry is installed under.
set(KRSHELL_APP_ID org.example.krshell)
# The home page, as debian/control states it.
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS debian/control)
file(STRINGS debian/control homepage REGEX "^Homepage: ")
string(REPLACE "Homepage: " "" KRSHELL_HOMEPAGE "${homepage}")

set(staged ${CMAKE_BINARY_DIR}/staged)
configure_file(data/krshell.metainfo.xml.in ${staged}/${KRSHELL_APP_ID}.metainfo.xml @ONLY)

# The manual pages carry the changelog's version and month, and are compressed without a
# time stamp, so the same sources always give the same bytes.
set(pages)
foreach(page krshell krcmd)
  configure_file(docs/${page}.1 ${staged}/${page}.1 @ONLY)
  add_custom_command(
    OUTPUT ${staged}/${page}.1.gz
    COMMAND gzip -9nc ${staged}/${page}.1 > ${staged}/${page}.1.gz
    DEPENDS ${staged}/${page}.1)
  list(APPEND pages ${staged}/${page}.1.gz)
endforeach()
add_custom_target(manual_pages ALL DEPENDS ${pages})

# The icon in the hicolor theme's sizes, drawn by the shell's own code.
set(icons)
foreach(size 48 64 128 256)
  set(icon ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps/krshell.png)
  add_custom_command(
    OUTPUT ${icon}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icons/${size}x${size}/apps
    COMMAND krshot ${icon} icon ${size}
    DEPENDS krshot
    COMMENT "Drawing the ${size} pixel icon")
  list(APPEND icons ${icon})
endforeach()
add_custom_target(icons ALL DEPENDS ${icons})

install(TARGETS krshell krcmd RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
# Below lib/krshell: a library right in a directory of lib would get ldconfig calls it needs not.
install(TARGETS krdosbox_start LIBRARY DESTINATION lib/krshell/preload)
install(FILES data/krshell.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications
        RENAME ${KRSHELL_APP_ID}.desktop)
install(DIRECTORY ${CMAKE_BINARY_DIR}/icons/ DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor)
install(FILES ${staged}/${KRSHELL_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES README.md data/krshell.conf.example debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
# The README's picture, where its link points.
install(FILES docs/main-screen.png DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs)
