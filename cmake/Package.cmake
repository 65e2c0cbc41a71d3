# The release package korvalin-<version>-win32.zip (32-bit build only), made
# in <build>/dist by the target package_zip, and the test that unpacks it.
# scripts/release.sh builds it and copies it to dist/ in the source tree.
#
# What the package holds, file by file; the test compares the unpacked
# package with this list exactly.
set(KORVALIN_PACKAGE_NAME korvalin-${KORVALIN_VERSION}-win32)
set(KORVALIN_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/dist/${KORVALIN_PACKAGE_NAME}.zip)
set(_programs korvalin korvalin-launch korvalin-check korvalin-afs)
set(_samples korvalin/korvalin.xml korvalin/music.xml korvalin/stadium.xml
             korvalin/patch/readme.txt)
# The proxy DLLs, in proxy/ with a note which one to copy (tools/proxy/).
set(_proxy_samples proxy/readme.txt)
set(_files README.md ${_samples} ${_proxy_samples})
foreach(t ${_programs})
  list(APPEND _files $<TARGET_FILE_NAME:${t}>)
endforeach()
foreach(n ${KORVALIN_PROXY_NAMES})
  list(APPEND _files proxy/${n}.dll)
endforeach()

set(_stage ${CMAKE_BINARY_DIR}/package/${KORVALIN_PACKAGE_NAME})
set(_commands
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/korvalin/patch ${_stage}/proxy
          ${CMAKE_BINARY_DIR}/dist
  COMMAND ${CMAKE_COMMAND} -E copy ${KORVALIN_ROOT}/README.md ${_stage}/README.md)
set(_depends ${KORVALIN_ROOT}/README.md)
foreach(f ${_samples} ${_proxy_samples})
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy ${KORVALIN_ROOT}/package/${f} ${_stage}/${f})
  list(APPEND _depends ${KORVALIN_ROOT}/package/${f})
endforeach()
foreach(t ${_programs})
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:${t}> ${_stage}/)
  list(APPEND _depends ${t})
endforeach()
foreach(n ${KORVALIN_PROXY_NAMES})
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy $<TARGET_FILE:korvalin-proxy-${n}>
       ${_stage}/proxy/)
  list(APPEND _depends korvalin-proxy-${n})
endforeach()
add_custom_command(OUTPUT ${KORVALIN_PACKAGE_ZIP}
  ${_commands}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KORVALIN_PACKAGE_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_stage}
          ${CMAKE_COMMAND} -E tar cf ${KORVALIN_PACKAGE_ZIP} --format=zip -- ${_files}
  DEPENDS ${_depends}
  COMMENT "Packing ${KORVALIN_PACKAGE_NAME}.zip"
  VERBATIM)
add_custom_target(package_zip ALL DEPENDS ${KORVALIN_PACKAGE_ZIP})

# The test: the package's exact contents, its programs the ones just built,
# and the package at work: the synthetic game started by the package's
# launcher with the package's DLL and sample configuration; and the checker
# from the package on the package's own folder.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/contents.txt
     CONTENT "$<JOIN:${_files},\n>\n")
# Each line: the built file, and after a | its place in the package when it
# is not at the top.
set(_built)
foreach(t ${_programs})
  list(APPEND _built $<TARGET_FILE:${t}>)
endforeach()
foreach(n ${KORVALIN_PROXY_NAMES})
  list(APPEND _built "$<TARGET_FILE:korvalin-proxy-${n}>|proxy/${n}.dll")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/built.txt CONTENT "$<JOIN:${_built},\n>\n")
add_test(NAME win32_release_package
  COMMAND ${CMAKE_COMMAND}
          -DZIP=${KORVALIN_PACKAGE_ZIP}
          -DCONTENTS=${CMAKE_BINARY_DIR}/package/contents.txt
          -DBUILT=${CMAKE_BINARY_DIR}/package/built.txt
          -DWORK=${CMAKE_BINARY_DIR}/package/test
          -DGAME=$<TARGET_FILE:synthhost>
          -DRUNNER=${KORVALIN_ROOT}/scripts/wine-run.sh
          -P ${KORVALIN_ROOT}/cmake/CheckPackage.cmake)
set_tests_properties(win32_release_package PROPERTIES TIMEOUT 300)
