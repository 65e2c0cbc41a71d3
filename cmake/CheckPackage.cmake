# Checks the release package (run by the test win32_release_package):
#   ZIP       the package
#   CONTENTS  the files it must hold, one a line, and nothing else
#   BUILT     the programs of the build, which the package's copies must equal
#             (a line "<file>|proxy/<name>.dll" for a file not at the top)
#   WORK      a folder of the test's own (emptied first)
#   GAME      synthhost.exe, the synthetic game
#   RUNNER    scripts/wine-run.sh, which runs a 32-bit Windows program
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

file(REMOVE_RECURSE ${WORK})
set(root ${WORK}/unpacked)
file(MAKE_DIRECTORY ${root})
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${ZIP} WORKING_DIRECTORY ${root}
                RESULT_VARIABLE code)
if(NOT code EQUAL 0)
  fail("cannot unpack ${ZIP}")
endif()

# Exactly the listed files.
file(STRINGS ${CONTENTS} expected)
file(GLOB_RECURSE found LIST_DIRECTORIES false RELATIVE ${root} ${root}/*)
list(SORT expected)
list(SORT found)
if(NOT found STREQUAL expected)
  fail("the package holds\n  ${found}\nbut should hold\n  ${expected}")
endif()

# The programs are the ones just built.
file(STRINGS ${BUILT} built)
foreach(line ${built})
  # <built file>|<place in the package>, or the built file alone (at the top).
  string(REPLACE "|" ";" parts "${line}")
  list(GET parts 0 program)
  get_filename_component(name ${program} NAME)
  list(LENGTH parts count)
  if(count GREATER 1)
    list(GET parts 1 name)
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${program} ${root}/${name}
                  RESULT_VARIABLE differ)
  if(NOT differ EQUAL 0)
    fail("${name} in the package is not the one built at ${program}")
  endif()
endforeach()

# The package at work: the synthetic game, put beside the launcher, started
# by it; the plug-in reads the sample configuration and its lists.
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
  fail("the sample configuration wrote no korvalin/log.txt")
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

# The checker from the package, on the package's own folder: everything loads.
run_windows(check ${root} ${root}/korvalin-check.exe .)
if(NOT check_code EQUAL 0 OR NOT check_text MATCHES "Everything loads\\.")
  fail("korvalin-check.exe on the package's folder ended with ${check_code}:\n${check_text}")
endif()
message(STATUS "release package: ${ZIP} holds ${found}; it runs the game with the plug-in")
