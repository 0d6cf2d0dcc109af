# Manual pages (installed compressed, as Debian keeps them) and the Debian
# package that `cpack -G DEB` makes from the install tree. Included by the
# top-level CMakeLists.txt once both programs are known.
include(GNUInstallDirs)

set(kelvra_man_pages)
foreach(program kelvra-bench kelvra)
  if(NOT TARGET ${program})
    continue()
  endif()
  set(page ${CMAKE_BINARY_DIR}/man/${program}.1)
  configure_file(${CMAKE_SOURCE_DIR}/doc/${program}.1 ${page} @ONLY)
  add_custom_command(OUTPUT ${page}.gz COMMAND gzip -9nc ${page} > ${page}.gz DEPENDS ${page}
                     COMMENT "Compressing ${program}.1")
  list(APPEND kelvra_man_pages ${page}.gz)
endforeach()
add_custom_target(kelvra_man_pages ALL DEPENDS ${kelvra_man_pages})
install(FILES ${kelvra_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# What Debian asks of a package's documentation: the copyright file, a
# native package's changelog (compressed) and the reasons for what lintian
# would call faults. A packager sets the maintainer to their own address.
set(KELVRA_PACKAGE_MAINTAINER "kelvra developers <kelvra@example.org>"
    CACHE STRING "Maintainer of the Debian package: name <address>")
set(kelvra_changelog ${CMAKE_BINARY_DIR}/package-doc/changelog)
configure_file(${CMAKE_SOURCE_DIR}/resources/changelog.in ${kelvra_changelog} @ONLY)
add_custom_command(OUTPUT ${kelvra_changelog}.gz COMMAND gzip -9nc ${kelvra_changelog} > ${kelvra_changelog}.gz
                   DEPENDS ${kelvra_changelog} COMMENT "Compressing the changelog")
add_custom_target(kelvra_package_doc ALL DEPENDS ${kelvra_changelog}.gz)
install(FILES ${CMAKE_SOURCE_DIR}/resources/copyright ${kelvra_changelog}.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides
        RENAME kelvra)

# FFmpeg is loaded at run time, so its libraries are only recommended: the
# Debian packages of the sonames that the binding asks for.
set(kelvra_ffmpeg_packages)
foreach(lib avformat avcodec avutil swscale)
  string(REGEX MATCH "^[0-9]+" major "${FFMPEG_HEADERS_lib${lib}_VERSION}")
  if(major)
    list(APPEND kelvra_ffmpeg_packages lib${lib}${major})
  endif()
endforeach()
list(JOIN kelvra_ffmpeg_packages ", " kelvra_ffmpeg_recommends)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME kelvra)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "kelvra")
set(CPACK_PACKAGE_CONTACT "${KELVRA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "video player and decoder test bench")
# Lines of the extended description stay within 80 columns, as Debian asks.
set(CPACK_PACKAGE_DESCRIPTION
    "kelvra plays MPEG-1 system streams through its own demultiplexer and decoder,
Ogg Theora, and anything else when FFmpeg's libraries are installed.
kelvra-bench decodes headless: timing, per-frame MD5s, YUV4MPEG2,
frame-by-frame comparison of two decodes and statistics per picture type.")
set(CPACK_STRIP_FILES ON)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# Depends from the libraries the programs link (Qt 6, libogg, libtheora,
# libvorbis, libyuv, libpng), as dpkg-shlibdeps finds them.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Qt's Japanese texts (the file dialog's, the message boxes') are loaded at
# start; without them those texts are English and the window still works.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${kelvra_ffmpeg_recommends}, qt6-translations-l10n")
include(CPack)
