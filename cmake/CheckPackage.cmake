# Checks the release package (run by the test win32_release_package):
#   ZIP           the package
#   SYMBOLS       the symbols package of its programs
#   CONTENTS      the files the package must hold, one a line, and nothing else
#   BUILT         the programs of the build, whose code the package's copies must hold:
#                 per line the built file, a |, and its place in the package
#   VERSION       the version in VERSION
#   WORK          a folder of the test's own (emptied first)
#   GAME          synthhost.exe, the synthetic game
#   FILE_VERSION  file-version.exe, which prints a file's version resource
#   OBJCOPY, OBJDUMP, NM, ADDR2LINE   the 32-bit build's binutils
#   RUNNER        scripts/wine-run.sh, which runs a 32-bit Windows program
function(fail message)
  message(FATAL_ERROR "release package: ${message}")
endfunction()

# Runs a Windows program of the package in `folder`; sets <out>_code and <out>_text.
function(run_windows out folder)
  execute_process(COMMAND ${RUNNER} ${ARGN}
                  WORKING_DIRECTORY ${folder}
                  RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE text
                  TIMEOUT 120)
  set(${out}_code "${code}" PARENT_SCOPE)
  set(${out}_text "${text}" PARENT_SCOPE)
endfunction()

function(unpack zip folder)
  file(MAKE_DIRECTORY ${folder})
  execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip} WORKING_DIRECTORY ${folder}
                  RESULT_VARIABLE code)
  if(NOT code EQUAL 0)
    fail("cannot unpack ${zip}")
  endif()
endfunction()

# Sets <out> to the output of a build-machine tool; fails when it fails.
function(tool out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE code OUTPUT_VARIABLE text ERROR_VARIABLE error)
  if(NOT code EQUAL 0)
    fail("${ARGN} failed (${code}): ${error}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK})
set(root ${WORK}/unpacked)
unpack(${ZIP} ${root})

# Exactly the listed files.
file(STRINGS ${CONTENTS} expected)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT expected)
list(SORT found)
if(NOT found STREQUAL expected)
  fail("the package holds\n  ${found}\nbut should hold\n  ${expected}")
endif()

# The player's README: in the korvalin folder, for Notepad (CRLF), of this version.
# file(READ) drops carriage returns, so the line ends are read as bytes.
file(READ ${root}/korvalin/README.txt readme)
file(READ ${root}/korvalin/README.txt bytes HEX)
string(REGEX REPLACE "(..)" "\\1 " bytes "${bytes}")
if(NOT readme MATCHES "korvalin ${VERSION}" OR NOT bytes MATCHES "0d 0a "
   OR bytes MATCHES "(^|([^0].|.[^d]) )0a ")
  fail("korvalin/README.txt does not name version ${VERSION} or has lines that do not end in CRLF")
endif()

# The programs: stripped, naming their symbols file, and holding the code just
# built; the symbols file holds the symbols and maps an address to a source line.
set(symbols ${WORK}/symbols)
unpack(${SYMBOLS} ${symbols})
file(STRINGS ${BUILT} built)
set(places)
foreach(line ${built})
  string(REPLACE "|" ";" parts "${line}")
  list(GET parts 0 program)
  list(GET parts 1 place)
  list(APPEND places ${place})
  get_filename_component(name ${place} NAME)
  set(packed ${root}/${place})
  tool(table ${OBJDUMP} -t ${packed})
  if(NOT table MATCHES "no symbols")
    fail("${name} in the package is not stripped")
  endif()
  # .gnu_debuglink: the file's name, zero bytes to a multiple of 4, and the
  # CRC-32 of the file (the one gzip keeps in its trailer), little-endian.
  tool(ignored ${OBJCOPY} --dump-section .gnu_debuglink=${WORK}/${name}.link ${packed} ${WORK}/${name}.scratch)
  file(READ ${WORK}/${name}.link link HEX)
  string(HEX "${name}.debug" want)
  tool(crc sh -c "gzip -c < \"$1\" | tail -c 8 | od -An -tx1 -N4 | tr -d ' \\n'" - ${symbols}/${name}.debug)
  if(NOT link MATCHES "^${want}(00)+${crc}$")
    fail("${name} in the package does not name ${name}.debug of the symbols package in its "
         ".gnu_debuglink section (${link}; the file's CRC-32 is ${crc})")
  endif()
  tool(ignored ${OBJCOPY} -O binary -j .text ${program} ${WORK}/${name}.built.text)
  tool(ignored ${OBJCOPY} -O binary -j .text ${packed} ${WORK}/${name}.packed.text)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/${name}.built.text
                          ${WORK}/${name}.packed.text
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    fail("the code of ${name} in the package is not the code built at ${program}")
  endif()
  if(NOT EXISTS ${symbols}/${name}.debug)
    fail("the symbols package has no ${name}.debug")
  endif()
  tool(names ${NM} ${symbols}/${name}.debug)
  if(NOT names MATCHES "([0-9a-f]+) T _(DllMain@12|main)\n")
    fail("${name}.debug has no symbol DllMain or main:\n${names}")
  endif()
  set(entry ${CMAKE_MATCH_2})
  tool(line ${ADDR2LINE} -e ${symbols}/${name}.debug 0x${CMAKE_MATCH_1})
  if(NOT line MATCHES "/(src|tools)/[a-z_/]+\\.cpp:[0-9]+")
    fail("${name}.debug does not map the address of ${entry} to a source line: ${line}")
  endif()
endforeach()

# The version resource of each program, as Windows reads it. Each is read
# from a flat copy: Wine answers a version query of a path named like one of
# its own DLLs (proxy/dinput8.dll) from its built-in DLL, not from the file.
set(flat ${WORK}/versions)
file(MAKE_DIRECTORY ${flat})
set(flat_names)
foreach(place ${places})
  string(REPLACE "/" "-" name "${place}")
  file(COPY_FILE ${root}/${place} ${flat}/${name})
  list(APPEND flat_names ${name})
endforeach()
run_windows(versions ${flat} ${FILE_VERSION} ${flat_names})
foreach(name ${flat_names})
  string(REPLACE "." "\\." v "${VERSION}")
  if(NOT versions_text MATCHES "${name}: fixed ${v}/${v}; FileVersion=${v}; ProductVersion=${v}; ProductName=korvalin; FileDescription=korvalin [^\r\n]+")
    fail("${name} has not the version resource of korvalin ${VERSION} (exit ${versions_code}):\n${versions_text}")
  endif()
endforeach()

# The first install: the player copies the default configuration and lists
# into korvalin/.
file(GLOB defaults ${root}/korvalin/default/*.xml)
file(COPY ${defaults} DESTINATION ${root}/korvalin)

# The package at work: the synthetic game, put beside the launcher, started
# by it; the plug-in reads the default configuration and its lists.
file(COPY ${GAME} DESTINATION ${root})
get_filename_component(game ${GAME} NAME)
run_windows(launch ${root} ${root}/korvalin-launch.exe ${game}
            startup "run namelookup eax=12" "text [0x01900004]")
if(NOT launch_code EQUAL 0 OR NOT launch_text MATCHES "startup korvalin=1"
   OR NOT launch_text MATCHES "value=TS_BG_12_Germany" OR NOT launch_text MATCHES "\nend")
  fail("the package's launcher did not run the game with the plug-in (exit ${launch_code}):\n${launch_text}")
endif()
set(log_file ${root}/korvalin/log.txt)
if(NOT EXISTS ${log_file})
  fail("the default configuration wrote no korvalin/log.txt")
endif()
file(READ ${log_file} log)
foreach(line
    "Module\\(MusicSelector\\) is enable, [^\n]*music.xml is loaded"
    "Module\\(StadiumSelector\\) is enable, [^\n]*stadium.xml is loaded"
    "Module\\(LoadAfsHook\\) is enable")
  if(NOT log MATCHES "${line}")
    fail("korvalin/log.txt has no line matching '${line}':\n${log}")
  endif()
endforeach()
file(REMOVE ${root}/${game} ${log_file})

# The checker from the package, on the package's own folder, which holds no
# game: one problem, that this is not the game's folder; all else loads.
run_windows(check ${root} ${root}/korvalin-check.exe .)
if(NOT check_code EQUAL 1 OR NOT check_text MATCHES "Problems \\(1\\)"
   OR NOT check_text MATCHES "this is not the game's folder: unpack the zip beside the game's \\.exe")
  fail("korvalin-check.exe on the package's folder ended with ${check_code}:\n${check_text}")
endif()

# An upgrade: the player's configuration, lists and a patch file stay as the
# player left them when the package is unpacked over the installed one.
set(players_files korvalin/korvalin.xml korvalin/music.xml korvalin/stadium.xml
                  korvalin/patch/Faces.afs/face_3.bin)
file(MAKE_DIRECTORY ${root}/korvalin/patch/Faces.afs)
foreach(f ${players_files})
  file(APPEND ${root}/${f} "<!-- the player's own -->\n")
  file(SHA256 ${root}/${f} before_${f})
endforeach()
unpack(${ZIP} ${root})
foreach(f ${players_files})
  file(SHA256 ${root}/${f} after)
  if(NOT after STREQUAL before_${f})
    fail("unpacking the package over an installed one replaced the player's ${f}")
  endif()
endforeach()
message(STATUS "release package: ${ZIP} holds ${found}; it runs the game with the plug-in; "
               "an upgrade keeps the player's files")
