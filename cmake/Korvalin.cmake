# The sub-builds. Source layout:
#   src/<subsystem>/*.cpp        portable core (every build)
#   src/<subsystem>/*_win.cpp    Windows shell (windows build only)
#   src/startup/dll_main_win.cpp the entry point, only in korvalin.dll
#   src/common/                  the floor under every module and tool: paths, Trace, letter
#                                case, UTF-8, little-endian fields, the scope lock
#   tests/core/<name>/*.cpp      portable unit tests: core_<name> (native and windows)
#   tests/win/<name>/*.cpp       Windows tests of the shell: win32_<name> (run under Wine)
#   tests/win32/<name>/*.cpp     end-to-end tests in the synthetic host: win32_<name>
#   fuzz/<name>_fuzz.cpp         libFuzzer targets (native), seeds in fuzz/corpus/<name>/
#   bench/<name>_bench.cpp       Google Benchmark programs (bench build)
#   bench/win/<name>_bench.cpp   Windows benchmark programs (win32 build), run by hand
#   host/, tools/                Windows programs, each folder with its own CMakeLists.txt
#   tools/check/                 korvalin-check, built natively and for Windows
#   demo/                        the demo: its sample game folder (made at build time), its
#                                game run and smoke test (scripts/demo.sh)

set(KORVALIN_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
# The real AFS archives that the checkout carries for the tests, and a
# folder of more (none by default). The top-level build passes that folder
# on; a sub-build configured alone for the first time takes the environment
# variable of the same name when set.
set(KORVALIN_TEST_FIXTURES "${KORVALIN_ROOT}/tests/fixtures")
set(_fixtures "")
if(DEFINED ENV{KORVALIN_AFS_FIXTURES} AND NOT "$ENV{KORVALIN_AFS_FIXTURES}" STREQUAL "")
  get_filename_component(_fixtures "$ENV{KORVALIN_AFS_FIXTURES}" ABSOLUTE)
endif()
set(KORVALIN_AFS_FIXTURES "${_fixtures}" CACHE PATH "folder of more real AFS archives for the tests to read")
file(GLOB KORVALIN_ALL_SOURCES CONFIGURE_DEPENDS ${KORVALIN_ROOT}/src/*/*.cpp)
set(KORVALIN_CORE_SOURCES ${KORVALIN_ALL_SOURCES})
list(FILTER KORVALIN_CORE_SOURCES EXCLUDE REGEX "_win\\.cpp$")
set(KORVALIN_SHELL_SOURCES ${KORVALIN_ALL_SOURCES})
list(FILTER KORVALIN_SHELL_SOURCES INCLUDE REGEX "_win\\.cpp$")
list(FILTER KORVALIN_SHELL_SOURCES EXCLUDE REGEX "dll_main_win\\.cpp$")

# The system DLL names korvalin-proxy stands in for (tools/proxy/).
set(KORVALIN_PROXY_NAMES dinput8 d3d9 dsound winmm version)

set(KORVALIN_WARNINGS -Wall -Wextra -Wno-unused-parameter)
set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

function(korvalin_gtest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK OFF CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endfunction()

# korvalin-check: the game-folder checker, built on the library's portable
# core with the platform's paths and folder listing (`fs`).
function(korvalin_checker lib fs)
  set(check ${KORVALIN_ROOT}/tools/check)
  add_library(korvalin_check STATIC ${check}/checker.cpp ${check}/findings.cpp ${check}/check_config.cpp
              ${check}/check_lists.cpp ${check}/check_archives.cpp ${check}/check_loading.cpp
              ${check}/game_build.cpp ${check}/pe_image.cpp ${check}/code_pages.cpp ${check}/report_words.cpp
              ${check}/write_text.cpp ${check}/write_json.cpp ${check}/write_html.cpp
              ${KORVALIN_ROOT}/tools/common/json_writer.cpp ${check}/${fs})
  target_include_directories(korvalin_check PUBLIC ${KORVALIN_ROOT})
  target_compile_options(korvalin_check PRIVATE ${KORVALIN_WARNINGS})
  target_link_libraries(korvalin_check PUBLIC ${lib})
  if(KORVALIN_BUILD STREQUAL "win32")
    target_link_libraries(korvalin_check PUBLIC user32)  # the console window's state
  endif()
  add_executable(korvalin-check ${KORVALIN_ROOT}/tools/check/check_main.cpp)
  target_compile_options(korvalin-check PRIVATE ${KORVALIN_WARNINGS})
  target_link_libraries(korvalin-check PRIVATE korvalin_check)
  # korvalin-afs: lists an archive and extracts entries as patch files, on
  # the same archive code and the checker's file system layer.
  add_library(korvalin_afs_tool STATIC ${KORVALIN_ROOT}/tools/afs/afs_tool.cpp)
  target_include_directories(korvalin_afs_tool PUBLIC ${KORVALIN_ROOT})
  target_compile_options(korvalin_afs_tool PRIVATE ${KORVALIN_WARNINGS})
  target_link_libraries(korvalin_afs_tool PUBLIC korvalin_check)
  add_executable(korvalin-afs ${KORVALIN_ROOT}/tools/afs/afs_main.cpp)
  target_compile_options(korvalin-afs PRIVATE ${KORVALIN_WARNINGS})
  target_link_libraries(korvalin-afs PRIVATE korvalin_afs_tool)
endfunction()

# A version resource for a shipped DLL or program (32-bit build): file and
# product version from VERSION, the product name and `description`, as Windows
# shows them under the file's properties.
function(korvalin_version_resource target description)
  string(REPLACE "." ";" parts "${KORVALIN_VERSION}")
  list(APPEND parts 0 0 0 0)
  list(SUBLIST parts 0 4 parts)
  string(REPLACE ";" "," KORVALIN_VERSION_COMMAS "${parts}")
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "SHARED_LIBRARY")
    set(_file_type VFT_DLL)
  else()
    set(_file_type VFT_APP)
  endif()
  set(_description "${description}")
  set(_internal_name ${target})
  set(_target ${target})
  set(dir ${CMAKE_BINARY_DIR}/version)
  configure_file(${KORVALIN_ROOT}/cmake/version.rc.in ${dir}/${target}.rc.in @ONLY)
  file(GENERATE OUTPUT ${dir}/${target}.rc INPUT ${dir}/${target}.rc.in)
  target_sources(${target} PRIVATE ${dir}/${target}.rc)
endfunction()

# Tests of the checker link it, and run the program built beside them.
function(korvalin_checker_tests)
  foreach(t ${ARGN})
    if(TARGET ${t})
      target_link_libraries(${t} PRIVATE korvalin_afs_tool)
      target_compile_definitions(${t} PRIVATE KORVALIN_CHECK_EXE="$<TARGET_FILE:korvalin-check>"
                                 KORVALIN_AFS_EXE="$<TARGET_FILE:korvalin-afs>"
                                 KORVALIN_TEST_FIXTURES="${KORVALIN_TEST_FIXTURES}"
                                 KORVALIN_AFS_FIXTURES="${KORVALIN_AFS_FIXTURES}")
      add_dependencies(${t} korvalin-check korvalin-afs)
    endif()
  endforeach()
endfunction()

# One test executable per folder under tests/<kind>/.
function(korvalin_test_dirs kind prefix lib)
  set(made ${KORVALIN_TEST_TARGETS})
  file(GLOB dirs LIST_DIRECTORIES true ${KORVALIN_ROOT}/tests/${kind}/*)
  foreach(dir ${dirs})
    if(IS_DIRECTORY ${dir})
      get_filename_component(name ${dir} NAME)
      file(GLOB srcs CONFIGURE_DEPENDS ${dir}/*.cpp)
      if(srcs)
        set(exe ${prefix}_${name})
        add_executable(${exe} ${srcs})
        target_include_directories(${exe} PRIVATE ${KORVALIN_ROOT}/src ${KORVALIN_ROOT}/tests ${KORVALIN_ROOT})
        target_compile_options(${exe} PRIVATE ${KORVALIN_WARNINGS})
        target_link_libraries(${exe} PRIVATE ${lib} GTest::gtest_main)
        add_test(NAME ${exe} COMMAND ${exe})
        set_tests_properties(${exe} PROPERTIES TIMEOUT 300)
        list(APPEND made ${exe})
      endif()
    endif()
  endforeach()
  set(KORVALIN_TEST_TARGETS ${made} PARENT_SCOPE)
endfunction()

if(KORVALIN_BUILD STREQUAL "native")
  set(SAN -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  korvalin_gtest()
  add_library(korvalin_core STATIC ${KORVALIN_CORE_SOURCES})
  target_include_directories(korvalin_core PUBLIC ${KORVALIN_ROOT}/src)
  target_compile_options(korvalin_core PRIVATE ${KORVALIN_WARNINGS})
  target_compile_options(korvalin_core PUBLIC ${SAN})
  target_link_options(korvalin_core PUBLIC ${SAN})
  korvalin_checker(korvalin_core check_fs_posix.cpp)
  korvalin_test_dirs(core core korvalin_core)
  korvalin_checker_tests(core_check)

  # i386_host_code: the 32-bit routines (the site runner, the game's code
  # sites, StadiumNameDetour, ScaleCount) run for real as a freestanding
  # 32-bit Linux program under qemu-i386, so that they are checked also where
  # 32-bit Windows programs cannot be started. See tests/i386/host_code_check.cpp.
  find_program(QEMU_I386 qemu-i386-static)
  if(QEMU_I386 AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_executable(i386_host_code
      ${KORVALIN_ROOT}/tests/i386/host_code_check.cpp ${KORVALIN_ROOT}/tests/i386/freestanding.cpp
      ${KORVALIN_ROOT}/tests/i386/patch_memory.cpp
      ${KORVALIN_ROOT}/host/site_runner.cpp ${KORVALIN_ROOT}/host/host_bytes.cpp
      ${KORVALIN_ROOT}/src/stadium/fixed_patches_win.cpp ${KORVALIN_ROOT}/src/speed/counter_scale.cpp)
    # No C library and no C++ library: the stand-in headers come first.
    target_include_directories(i386_host_code SYSTEM BEFORE PRIVATE ${KORVALIN_ROOT}/tests/i386/include)
    target_include_directories(i386_host_code PRIVATE ${KORVALIN_ROOT}/src ${KORVALIN_ROOT}/tests ${KORVALIN_ROOT})
    # Nothing runs before _start's call, so no global may need a constructor.
    target_compile_options(i386_host_code PRIVATE --target=i386-linux-gnu -O2 -ffreestanding
      -fno-pic -fno-exceptions -fno-rtti -fno-stack-protector -fno-asynchronous-unwind-tables
      -nostdlibinc -nostdinc++ ${KORVALIN_WARNINGS} -Werror=global-constructors)
    target_link_options(i386_host_code PRIVATE --target=i386-linux-gnu -nostdlib -static -fuse-ld=bfd)
    # qemu-i386 is started directly: no binfmt registration is needed or wanted.
    add_test(NAME i386_host_code COMMAND ${QEMU_I386} $<TARGET_FILE:i386_host_code>)
    set_tests_properties(i386_host_code PROPERTIES TIMEOUT 120)
  else()
    # Never left out: without its tools the test is there and fails, saying why.
    add_test(NAME i386_host_code COMMAND sh -c
      "echo 'i386_host_code: needs clang and qemu-i386-static (scripts/deps.sh installs them)'; exit 1")
  endif()

  # Fuzzers: the core again, instrumented for coverage.
  file(GLOB fuzzers CONFIGURE_DEPENDS ${KORVALIN_ROOT}/fuzz/*_fuzz.cpp)
  if(fuzzers)
    set(FUZZ -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
    add_library(korvalin_core_fuzz STATIC ${KORVALIN_CORE_SOURCES})
    target_include_directories(korvalin_core_fuzz PUBLIC ${KORVALIN_ROOT}/src)
    target_compile_options(korvalin_core_fuzz PUBLIC ${FUZZ})
    set(KORVALIN_FUZZ_SECONDS 30 CACHE STRING "length of each fuzzer's smoke run")
    foreach(src ${fuzzers})
      get_filename_component(name ${src} NAME_WE)
      add_executable(${name} ${src})
      target_include_directories(${name} PRIVATE ${KORVALIN_ROOT}/tests)
      target_link_libraries(${name} PRIVATE korvalin_core_fuzz)
      target_link_options(${name} PRIVATE -fsanitize=fuzzer,address,undefined)
      # The checker's PE reading is a tool's piece, not the library's.
      if(name STREQUAL "pe_fuzz")
        target_sources(${name} PRIVATE ${KORVALIN_ROOT}/tools/check/pe_image.cpp)
        target_include_directories(${name} PRIVATE ${KORVALIN_ROOT})
      endif()
      string(REGEX REPLACE "_fuzz$" "" corpus ${name})
      set(workdir ${CMAKE_BINARY_DIR}/fuzz-${name})
      file(MAKE_DIRECTORY ${workdir})
      add_test(NAME ${name}_smoke
        COMMAND ${name} -max_total_time=${KORVALIN_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
                -print_final_stats=1 ${workdir} ${KORVALIN_ROOT}/fuzz/corpus/${corpus})
      set_tests_properties(${name}_smoke PROPERTIES TIMEOUT 300)
    endforeach()
  endif()

elseif(KORVALIN_BUILD STREQUAL "bench")
  find_package(benchmark REQUIRED)
  add_library(korvalin_core STATIC ${KORVALIN_CORE_SOURCES})
  target_include_directories(korvalin_core PUBLIC ${KORVALIN_ROOT}/src)
  target_compile_options(korvalin_core PRIVATE -O2)
  # The checker and korvalin-afs for Linux users, without the sanitizers of
  # the native build, linked statically so that they run on any x86-64 Linux.
  korvalin_checker(korvalin_core check_fs_posix.cpp)
  target_link_options(korvalin-check PRIVATE -static)
  target_link_options(korvalin-afs PRIVATE -static)
  file(GLOB benches CONFIGURE_DEPENDS ${KORVALIN_ROOT}/bench/*_bench.cpp)
  foreach(src ${benches})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_compile_options(${name} PRIVATE -O2)
    target_link_libraries(${name} PRIVATE korvalin_core benchmark::benchmark pugixml tinyxml2)
  endforeach()

elseif(KORVALIN_BUILD STREQUAL "win32")
  enable_language(RC)
  # Every Windows test program runs under 32-bit Wine (scripts/wine-run.sh picks
  # the way this machine runs it); one that cannot run fails, saying why.
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KORVALIN_ROOT}/scripts/wine-run.sh)
  # Everything links its runtime statically: the DLL and the programs need
  # nothing but system DLLs.
  set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")
  set(CMAKE_SHARED_LINKER_FLAGS "${CMAKE_SHARED_LINKER_FLAGS} -static -static-libgcc -static-libstdc++")
  korvalin_gtest()

  add_library(korvalin_lib STATIC ${KORVALIN_CORE_SOURCES} ${KORVALIN_SHELL_SOURCES})
  target_include_directories(korvalin_lib PUBLIC ${KORVALIN_ROOT}/src)
  target_compile_options(korvalin_lib PRIVATE ${KORVALIN_WARNINGS})
  target_link_libraries(korvalin_lib PUBLIC shlwapi dbghelp)

  add_library(korvalin SHARED ${KORVALIN_ROOT}/src/startup/dll_main_win.cpp)
  set_target_properties(korvalin PROPERTIES PREFIX "" OUTPUT_NAME korvalin)
  target_compile_options(korvalin PRIVATE ${KORVALIN_WARNINGS})
  # No exported functions: MinGW would export every symbol otherwise.
  target_link_options(korvalin PRIVATE -Wl,--exclude-all-symbols -Wl,--no-undefined)
  target_link_libraries(korvalin PRIVATE korvalin_lib)

  add_test(NAME win32_dll_shape
    COMMAND ${KORVALIN_ROOT}/scripts/check-dll.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:korvalin> pei-i386)
  set_tests_properties(win32_dll_shape PROPERTIES CROSSCOMPILING_EMULATOR "")

  # The scripts around Wine (whose prefix, --stop, the qemu shim and its
  # limits) and deps.sh, in Wine folders of the test's own.
  add_test(NAME win32_scripts
    COMMAND bash ${KORVALIN_ROOT}/tests/scripts/scripts_test.sh ${CMAKE_BINARY_DIR}/scripts-test)
  set_tests_properties(win32_scripts PROPERTIES CROSSCOMPILING_EMULATOR "" TIMEOUT 300)

  # korvalin-launch with a console of its own, as a double-click starts it:
  # under a pseudo-terminal (script), where Wine gives it one.
  add_test(NAME win32_launch_console
    COMMAND bash ${KORVALIN_ROOT}/tests/scripts/launch_console_test.sh ${CMAKE_BINARY_DIR}/bin
            ${CMAKE_BINARY_DIR}/launch-console-test)
  set_tests_properties(win32_launch_console PROPERTIES CROSSCOMPILING_EMULATOR "" TIMEOUT 300)

  foreach(dir host tools demo)
    if(EXISTS ${KORVALIN_ROOT}/${dir}/CMakeLists.txt)
      add_subdirectory(${KORVALIN_ROOT}/${dir} ${CMAKE_BINARY_DIR}/${dir})
    endif()
  endforeach()

  korvalin_checker(korvalin_lib check_fs_win.cpp)

  # Benchmarks that need the Windows shell: plain programs that time both
  # sides of a comparison in one run and print the ratio; not tests.
  file(GLOB win_benches CONFIGURE_DEPENDS ${KORVALIN_ROOT}/bench/win/*_bench.cpp)
  foreach(src ${win_benches})
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_include_directories(${name} PRIVATE ${KORVALIN_ROOT}/src ${KORVALIN_ROOT}/tests ${KORVALIN_ROOT})
    target_compile_options(${name} PRIVATE ${KORVALIN_WARNINGS})
    target_link_libraries(${name} PRIVATE korvalin_lib)
  endforeach()

  include(${KORVALIN_ROOT}/cmake/Package.cmake)

  korvalin_test_dirs(core win32_core korvalin_lib)
  korvalin_test_dirs(win win32 korvalin_lib)
  korvalin_test_dirs(win32 win32 korvalin_lib)
  korvalin_checker_tests(win32_core_check win32_check)
  # The proxy test runs the proxies in synthhost-imports.exe, with a stand-in
  # for another mod's proxy as the chain file.
  if(TARGET win32_proxy)
    add_library(chain_probe SHARED ${KORVALIN_ROOT}/tests/win32/proxy/chain/chain_probe.cpp)
    set_target_properties(chain_probe PROPERTIES PREFIX "")
    target_link_options(chain_probe PRIVATE -Wl,--kill-at)
    add_dependencies(win32_proxy korvalin-proxy proxy-test-version synthhost-imports chain_probe)
    # Export tables are read with the checker's reader.
    target_link_libraries(win32_proxy PRIVATE korvalin_check)
    # Wine loads a DLL of a system name from the program's folder only when
    # told to; scripts/wine-env.sh keeps these after its own overrides.
    set_tests_properties(win32_proxy PROPERTIES
                         ENVIRONMENT "WINEDLLOVERRIDES=dinput8,d3d9,dsound,winmm,version=n,b")
  endif()
  # The Windows tests load the real DLL and run the programs beside them.
  foreach(t ${KORVALIN_TEST_TARGETS})
    add_dependencies(${t} korvalin)
    foreach(p synthhost loader korvalin-launch korvalin-afs)
      if(TARGET ${p})
        add_dependencies(${t} ${p})
      endif()
    endforeach()
  endforeach()
else()
  message(FATAL_ERROR "unknown KORVALIN_BUILD '${KORVALIN_BUILD}'")
endif()

# The entry point is tested directly as well as through LoadLibrary.
foreach(t win32_startup)
  if(TARGET ${t})
    target_sources(${t} PRIVATE ${KORVALIN_ROOT}/src/startup/dll_main_win.cpp)
  endif()
endforeach()
