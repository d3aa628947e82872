# The same commit gives the same tovek_install.exe, byte for byte, whatever folder it is built
# in and whenever: a signature made on one build then attaches to any rebuild, and a user's copy
# can be checked against one made from the tagged source.
#
# Three things would otherwise differ between builds:
# - the PE time stamp, which the linker takes from the clock. Debian's mingw linker takes it
#   from SOURCE_DATE_EPOCH instead; we give it the last commit's time (a zeroed stamp, the
#   other route to a fixed one, looks like packer output to some anti-virus engines);
# - the build's absolute paths, which reach the binary through __FILE__ (assertions) and
#   debug information;
# - the resource compile, whose preprocessor windres picks by itself from the PATH.
if(NOT CMAKE_CROSSCOMPILING)
  # Native builds are for tests only; their debuggers want the real paths.
  return()
endif()

# SOURCE_DATE_EPOCH from the environment wins, as the convention has it (a tarball build, or a
# rebuild pinned to another date); otherwise the committer time of HEAD.
if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(TOVEK_SOURCE_DATE_EPOCH "$ENV{SOURCE_DATE_EPOCH}")
  set(epoch_from "the environment")
else()
  execute_process(
    COMMAND git -C "${PROJECT_SOURCE_DIR}" log -1 --format=%ct
    OUTPUT_VARIABLE TOVEK_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE git_status ERROR_QUIET)
  if(NOT git_status EQUAL 0)
    set(TOVEK_SOURCE_DATE_EPOCH "")
  endif()
  set(epoch_from "the last commit")
  # A new commit reconfigures, so the next link takes its time.
  execute_process(
    COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --git-path HEAD --symbolic-full-name HEAD
    OUTPUT_VARIABLE git_paths OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  string(REPLACE "\n" ";" git_paths "${git_paths}")
  list(LENGTH git_paths count)
  if(count EQUAL 2)
    list(GET git_paths 0 head_file)
    list(GET git_paths 1 ref)
    execute_process(
      COMMAND git -C "${PROJECT_SOURCE_DIR}" rev-parse --git-path "${ref}" --git-path packed-refs
      OUTPUT_VARIABLE ref_files OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    string(REPLACE "\n" ";" ref_files "${ref_files}")
    foreach(file IN LISTS head_file ref_files)
      if(NOT IS_ABSOLUTE "${file}")
        set(file "${PROJECT_SOURCE_DIR}/${file}")
      endif()
      if(NOT EXISTS "${file}")
        # A packed branch: the next commit writes its loose ref into this folder.
        get_filename_component(file "${file}" DIRECTORY)
      endif()
      if(EXISTS "${file}")
        set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${file}")
      endif()
    endforeach()
  endif()
endif()

if(TOVEK_SOURCE_DATE_EPOCH MATCHES "^[1-9][0-9]*$")
  # The linker reads it from its environment; a launcher is the one way CMake gives to set
  # that for the link step alone, in every generator.
  foreach(lang C CXX)
    set(CMAKE_${lang}_LINKER_LAUNCHER
        ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TOVEK_SOURCE_DATE_EPOCH})
  endforeach()
  message(STATUS "PE time stamp ${TOVEK_SOURCE_DATE_EPOCH}, from ${epoch_from}")
else()
  message(WARNING
    "No commit time to stamp the executables with (not a git checkout, and SOURCE_DATE_EPOCH "
    "is not set): they get the time of the link and will differ from build to build.")
endif()

# Source and build folders are recorded as relative names. The build folder comes second: it
# usually lies inside the source folder, and the last matching map is the one applied.
add_compile_options(
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=>"
  "$<$<COMPILE_LANGUAGE:C,CXX>:-ffile-prefix-map=${PROJECT_BINARY_DIR}/=build/>")

# windres runs whichever x86_64-w64-mingw32-gcc the PATH gives it (either threading flavour,
# any version) to preprocess the .rc; it writes no time stamp of its own. Preprocessing with the
# build's own C compiler makes the resources depend only on the toolchain the build names.
string(APPEND CMAKE_RC_FLAGS " --preprocessor=${CMAKE_C_COMPILER} --preprocessor-arg=-E"
       " --preprocessor-arg=-xc --preprocessor-arg=-DRC_INVOKED")
