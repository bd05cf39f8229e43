# Installs the build tree into a fresh prefix and checks that every file is
# where a desktop and the program itself look for it.
#   cmake -DBUILD_DIR=<tree> -DPREFIX=<empty folder> -P InstallCheck.cmake
file(REMOVE_RECURSE ${PREFIX})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${PREFIX}
                RESULT_VARIABLE result OUTPUT_QUIET)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "cmake --install failed: ${result}")
endif()
foreach(expected
    bin/velanox
    share/velanox/aide.html
    share/velanox/www/index.html
    share/applications/velanox.desktop
    share/icons/hicolor/scalable/apps/velanox.svg)
  if(NOT EXISTS ${PREFIX}/${expected})
    message(FATAL_ERROR "not installed: ${expected}")
  endif()
endforeach()
if(NOT IS_DIRECTORY ${PREFIX}/share/velanox/www)
  message(FATAL_ERROR "the demo site is not a folder")
endif()
file(STRINGS ${PREFIX}/share/applications/velanox.desktop entry)
foreach(line "Exec=velanox" "Icon=velanox" "Type=Application")
  list(FIND entry "${line}" found)
  if(found EQUAL -1)
    message(FATAL_ERROR "velanox.desktop lacks ${line}")
  endif()
endforeach()
# Nothing of the tests is installed.
file(GLOB_RECURSE installed RELATIVE ${PREFIX} ${PREFIX}/*)
foreach(path ${installed})
  if(path MATCHES "gtest|gmock|_test$")
    message(FATAL_ERROR "a test file is installed: ${path}")
  endif()
endforeach()
file(REMOVE_RECURSE ${PREFIX})
