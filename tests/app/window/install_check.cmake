# Installs the build tree into a scratch prefix and checks that the program,
# its .desktop entry and its icons land where Linux desktops look for them.
# cmake -DBUILD_DIR=... -DPREFIX=... -P install_check.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()

foreach(path bin/kelvra share/applications/kelvra.desktop
             share/icons/hicolor/16x16/apps/kelvra.png share/icons/hicolor/32x32/apps/kelvra.png
             share/icons/hicolor/48x48/apps/kelvra.png share/icons/hicolor/256x256/apps/kelvra.png)
  if(NOT EXISTS ${PREFIX}/${path})
    message(FATAL_ERROR "not installed: ${path}")
  endif()
endforeach()

# The entry starts the installed program on a file, names the installed icon
# and is offered for MPEG and Ogg video.
file(READ ${PREFIX}/share/applications/kelvra.desktop entry)
foreach(line "[Desktop Entry]" "Type=Application" "Name=kelvra" "Exec=kelvra %f" "Icon=kelvra")
  string(FIND "\n${entry}" "\n${line}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "kelvra.desktop lacks the line: ${line}")
  endif()
endforeach()
foreach(type "video/mpeg;" "video/ogg;")
  string(FIND "${entry}" "${type}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "kelvra.desktop is not offered for ${type}")
  endif()
endforeach()

find_program(VALIDATE desktop-file-validate)
if(VALIDATE)
  execute_process(COMMAND ${VALIDATE} ${PREFIX}/share/applications/kelvra.desktop RESULT_VARIABLE valid)
  if(NOT valid EQUAL 0)
    message(FATAL_ERROR "desktop-file-validate rejects kelvra.desktop")
  endif()
endif()
file(REMOVE_RECURSE ${PREFIX})
message(STATUS "install layout checked")
