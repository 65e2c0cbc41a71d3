# The release package korvalin-<version>-win32.zip (32-bit build only), made
# in <build>/dist by the target package_zip, beside the symbols of its programs
# (korvalin-<version>-win32-symbols.zip), and the test that unpacks it.
# scripts/release.sh builds both and copies them to dist/ in the source tree.
#
# The package is unpacked into the game's folder. It never holds a file that
# the player owns: the configuration and the list files come as
# korvalin/default/*.xml, which the player copies into korvalin/ once (the
# player's guide, korvalin/README.txt, says so), so that unpacking a newer
# package over an installed one keeps the player's settings and lists. The
# player's guide has one source, docs/player-guide.md, made into plain text
# by PlayerGuide.cmake.
#
# The programs are stripped; their symbols and line tables go into
# <file>.debug in the symbols package, which each program names in its
# .gnu_debuglink section, for reading crash addresses.
#
# What the package holds, file by file; the test compares the unpacked
# package with this list exactly.
set(KORVALIN_PACKAGE_NAME korvalin-${KORVALIN_VERSION}-win32)
set(KORVALIN_PACKAGE_ZIP ${CMAKE_BINARY_DIR}/dist/${KORVALIN_PACKAGE_NAME}.zip)
set(KORVALIN_SYMBOLS_ZIP ${CMAKE_BINARY_DIR}/dist/${KORVALIN_PACKAGE_NAME}-symbols.zip)
# Each shipped program: its target, its place in the package and what
# Windows shows as its description. The proxy DLLs go into proxy/, with a note
# which one to copy (tools/proxy/).
set(_programs korvalin korvalin-launch korvalin-check korvalin-afs)
set(_description_korvalin "korvalin plug-in for the game: archive patches, music and stadium lists, game speed")
set(_description_korvalin-launch "korvalin launcher: starts the game with korvalin.dll")
set(_description_korvalin-check "korvalin checker: checks korvalin's files in a game folder")
set(_description_korvalin-afs "korvalin archive tool: lists archives, extracts entries as patch files")
set(_program_files)
foreach(t ${_programs})
  get_target_property(type ${t} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    list(APPEND _program_files ${t}.dll)
  else()
    list(APPEND _program_files ${t}.exe)
  endif()
endforeach()
foreach(n ${KORVALIN_PROXY_NAMES})
  list(APPEND _programs korvalin-proxy-${n})
  list(APPEND _program_files proxy/${n}.dll)
  set(_description_korvalin-proxy-${n} "korvalin proxy ${n}.dll: loads korvalin.dll into the game")
endforeach()
set(_defaults korvalin/default/korvalin.xml korvalin/default/music.xml korvalin/default/stadium.xml)
set(_guide korvalin/README.txt)   # from docs/player-guide.md
set(_texts korvalin/patch/readme.txt proxy/readme.txt)   # CRLF, version filled in

# Every shipped program: a version resource, and line tables for its symbols.
foreach(t ${_programs} korvalin_lib korvalin_check)
  target_compile_options(${t} PRIVATE -g1)
endforeach()
foreach(t ${_programs})
  korvalin_version_resource(${t} "${_description_${t}}")
endforeach()
set(_files ${_program_files} ${_guide} ${_texts} ${_defaults})

set(_stage ${CMAKE_BINARY_DIR}/package/${KORVALIN_PACKAGE_NAME})
set(_symbols ${CMAKE_BINARY_DIR}/package/${KORVALIN_PACKAGE_NAME}-symbols)
set(_commands
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${_stage} ${_symbols}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${_stage}/korvalin/patch ${_stage}/korvalin/default ${_stage}/proxy
          ${_symbols} ${CMAKE_BINARY_DIR}/dist)
set(_guide_text ${CMAKE_BINARY_DIR}/package/texts/${_guide})
add_custom_command(OUTPUT ${_guide_text}
  COMMAND ${CMAKE_COMMAND} -DIN=${KORVALIN_ROOT}/docs/player-guide.md -DOUT=${_guide_text}
          -DVERSION=${KORVALIN_VERSION} -P ${KORVALIN_ROOT}/cmake/PlayerGuide.cmake
  DEPENDS ${KORVALIN_ROOT}/docs/player-guide.md ${KORVALIN_ROOT}/cmake/PlayerGuide.cmake
  COMMENT "Making the player's guide korvalin/README.txt"
  VERBATIM)
list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy ${_guide_text} ${_stage}/${_guide})
set(_depends ${_guide_text})
foreach(f ${_texts})
  configure_file(${KORVALIN_ROOT}/package/${f} ${CMAKE_BINARY_DIR}/package/texts/${f} @ONLY NEWLINE_STYLE CRLF)
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_BINARY_DIR}/package/texts/${f} ${_stage}/${f})
  list(APPEND _depends ${CMAKE_BINARY_DIR}/package/texts/${f})
endforeach()
foreach(f ${_defaults})
  list(APPEND _commands COMMAND ${CMAKE_COMMAND} -E copy ${KORVALIN_ROOT}/package/${f} ${_stage}/${f})
  list(APPEND _depends ${KORVALIN_ROOT}/package/${f})
endforeach()
set(_symbol_files)
foreach(t ${_programs})
  list(FIND _programs ${t} i)
  list(GET _program_files ${i} name)
  get_filename_component(base ${name} NAME)
  list(APPEND _commands
    COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE:${t}> ${_symbols}/${base}.debug
    COMMAND ${CMAKE_OBJCOPY} --strip-all --add-gnu-debuglink=${_symbols}/${base}.debug
            $<TARGET_FILE:${t}> ${_stage}/${name})
  list(APPEND _depends ${t})
  list(APPEND _symbol_files ${base}.debug)
endforeach()
add_custom_command(OUTPUT ${KORVALIN_PACKAGE_ZIP} ${KORVALIN_SYMBOLS_ZIP}
  ${_commands}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${KORVALIN_PACKAGE_ZIP} ${KORVALIN_SYMBOLS_ZIP}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_stage}
          ${CMAKE_COMMAND} -E tar cf ${KORVALIN_PACKAGE_ZIP} --format=zip -- ${_files}
  COMMAND ${CMAKE_COMMAND} -E chdir ${_symbols}
          ${CMAKE_COMMAND} -E tar cf ${KORVALIN_SYMBOLS_ZIP} --format=zip -- ${_symbol_files}
  DEPENDS ${_depends}
  COMMENT "Packing ${KORVALIN_PACKAGE_NAME}.zip and its symbols"
  VERBATIM)
add_custom_target(package_zip ALL DEPENDS ${KORVALIN_PACKAGE_ZIP})

# The test: the package's exact contents; its programs stripped, built from
# the code just built, with a version resource and their symbols in the
# symbols package; an upgrade over an installed package that keeps the
# player's files; and the package at work: the synthetic game started by the
# package's launcher with the package's DLL and default configuration, and
# the checker from the package on the package's own folder.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/contents.txt
     CONTENT "$<JOIN:${_files},\n>\n")
# Each line: the built file, a |, and its place in the package.
set(_built)
foreach(t ${_programs})
  list(FIND _programs ${t} i)
  list(GET _program_files ${i} name)
  list(APPEND _built "$<TARGET_FILE:${t}>|${name}")
endforeach()
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/package/built.txt CONTENT "$<JOIN:${_built},\n>\n")
add_test(NAME win32_release_package
  COMMAND ${CMAKE_COMMAND}
          -DZIP=${KORVALIN_PACKAGE_ZIP}
          -DSYMBOLS=${KORVALIN_SYMBOLS_ZIP}
          -DCONTENTS=${CMAKE_BINARY_DIR}/package/contents.txt
          -DBUILT=${CMAKE_BINARY_DIR}/package/built.txt
          -DVERSION=${KORVALIN_VERSION}
          -DWORK=${CMAKE_BINARY_DIR}/package/test
          -DGAME=$<TARGET_FILE:synthhost>
          -DFILE_VERSION=$<TARGET_FILE:file-version>
          -DOBJCOPY=${CMAKE_OBJCOPY} -DOBJDUMP=${CMAKE_OBJDUMP}
          -DNM=${CMAKE_NM} -DADDR2LINE=${CMAKE_ADDR2LINE}
          -DRUNNER=${KORVALIN_ROOT}/scripts/wine-run.sh
          -P ${KORVALIN_ROOT}/cmake/CheckPackage.cmake)
set_tests_properties(win32_release_package PROPERTIES TIMEOUT 300)
