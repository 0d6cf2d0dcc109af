# The Qt window: library kelvra_window (src/app/window), program build/kelvra,
# install rules for the program, its .desktop entry and its icon, and the
# end-to-end test under Xvfb. Included by the top-level CMakeLists.txt when
# KELVRA_WINDOW is on (the default): then the window and, with KELVRA_TESTS,
# its tests are part of the build, and anything they need that is missing is
# an error, not a quietly smaller build. -DKELVRA_WINDOW=OFF builds without them.
# Qt's Gui package looks for libxkbcommon's headers for its private API,
# which nothing here uses (Qt loads the library itself at run time): not
# asked for, so that configuring reports no missing XKB.
set(CMAKE_DISABLE_FIND_PACKAGE_XKB TRUE)
set(kelvra_window_off "(Debian: scripts/install-deps.sh installs it; -DKELVRA_WINDOW=OFF builds without the window)")
find_package(Qt6 COMPONENTS Widgets)
if(NOT Qt6_FOUND)
  message(FATAL_ERROR "Qt 6 Widgets not found (qt6-base-dev) ${kelvra_window_off}")
endif()

find_path(LIBYUV_INCLUDE_DIR libyuv.h)
find_library(LIBYUV_LIBRARY yuv)
if(NOT LIBYUV_INCLUDE_DIR OR NOT LIBYUV_LIBRARY)
  message(FATAL_ERROR "libyuv not found (libyuv-dev) ${kelvra_window_off}")
endif()

if(KELVRA_TESTS)
  # Key clicks through the shortcut map, and a file manager's drop.
  find_package(Qt6 COMPONENTS Test)
  if(NOT TARGET Qt6::Test)
    message(FATAL_ERROR "QtTest not found (qt6-base-dev), needed by the window's tests ${kelvra_window_off}")
  endif()
  find_package(X11)
  if(NOT X11_FOUND)
    message(FATAL_ERROR "Xlib not found (libx11-dev), needed by the window's tests ${kelvra_window_off}")
  endif()
endif()

include(GNUInstallDirs)

file(GLOB kelvra_window_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/app/window/*.cpp
     ${CMAKE_SOURCE_DIR}/src/app/window/*.h)
list(FILTER kelvra_window_sources EXCLUDE REGEX "/main\\.cpp$")
add_library(kelvra_window STATIC ${kelvra_window_sources} ${CMAKE_SOURCE_DIR}/resources/kelvra.qrc)
set_target_properties(kelvra_window PROPERTIES AUTOMOC ON AUTORCC ON)
target_include_directories(kelvra_window PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(kelvra_window SYSTEM PRIVATE ${LIBYUV_INCLUDE_DIR})
target_link_libraries(kelvra_window PUBLIC kelvra_app_core Qt6::Widgets PRIVATE ${LIBYUV_LIBRARY})
target_compile_definitions(kelvra_window PRIVATE KELVRA_VERSION="${PROJECT_VERSION}")

add_executable(kelvra ${CMAKE_SOURCE_DIR}/src/app/window/main.cpp)
target_link_libraries(kelvra PRIVATE kelvra_window)
target_compile_definitions(kelvra PRIVATE KELVRA_VERSION="${PROJECT_VERSION}")

install(TARGETS kelvra RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${CMAKE_SOURCE_DIR}/resources/kelvra.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
foreach(size 16 32 48 256)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/kelvra-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps RENAME kelvra.png)
endforeach()

# test_window is made later, in tests/; once the whole tree is read, give it
# QtTest (key clicks through the shortcut map), make it wait for the program
# and the drop helper that its end-to-end tests start, and check the install
# layout beside it.
function(kelvra_window_test_links)
  if(TARGET test_window)
    add_dependencies(test_window kelvra)
    target_compile_definitions(test_window PRIVATE KELVRA_WINDOW_PROGRAM="$<TARGET_FILE:kelvra>")
    target_link_libraries(test_window PRIVATE Qt6::Test)
    target_compile_definitions(test_window PRIVATE KELVRA_HAVE_QTEST=1)
    # A file manager's drop, for the end-to-end tests.
    add_executable(xdnd_drop ${CMAKE_SOURCE_DIR}/tests/app/window/tools/xdnd_drop.cpp)
    target_link_libraries(xdnd_drop PRIVATE X11::X11)
    add_dependencies(test_window xdnd_drop)
    target_compile_definitions(test_window PRIVATE KELVRA_XDND_DROP="$<TARGET_FILE:xdnd_drop>")
    add_test(NAME window_install_layout
             COMMAND ${CMAKE_COMMAND} -DBUILD_DIR=${CMAKE_BINARY_DIR} -DPREFIX=${CMAKE_BINARY_DIR}/install-check
                     -P ${CMAKE_SOURCE_DIR}/tests/app/window/install_check.cmake)
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL kelvra_window_test_links)
