# Hardening of every program of the Windows build: included once, from the top-level list,
# before any target is made.
#
# - Stack protector (strong) and _FORTIFY_SOURCE=2: an overwritten return frame or a copy past
#   a buffer's end ends the process. The guard and the failure handlers come from
#   framework/stack_guard.cpp, linked into every program, instead of the compiler's support
#   library, whose guard set-up loads DLLs during static initialisation.
# - Terminal-server aware; ASLR with high-entropy addresses and NX are this linker's defaults,
#   stated here so that they stay on.
# - tovek_strip_shipped(target): the shipped exe carries no DWARF and no symbol table; both go
#   to <exe>.debug beside it, which the exe names through .gnu_debuglink.
include_guard(GLOBAL)

add_compile_options(-fstack-protector-strong)
# Only with optimisation does the compiler know the object sizes that fortified calls check.
add_compile_definitions($<$<NOT:$<CONFIG:Debug>>:_FORTIFY_SOURCE=2>)
# Brings in the fortified copies (__memcpy_chk, ...); their failure handler is ours.
add_link_options(-fstack-protector-strong
                 -Wl,--tsaware -Wl,--dynamicbase -Wl,--high-entropy-va -Wl,--nxcompat)

# Made before link_libraries below, so it does not link to itself.
add_library(tovek_stack_guard OBJECT ${PROJECT_SOURCE_DIR}/framework/stack_guard.cpp)
# It seeds the guard, so no frame of its own may be checked against it.
target_compile_options(tovek_stack_guard PRIVATE -fno-stack-protector)
target_link_libraries(tovek_stack_guard PRIVATE tovek_warnings tovek_conversion_warnings)
# Into every program and DLL; a static library would only carry a second copy.
link_libraries($<$<NOT:$<STREQUAL:$<TARGET_PROPERTY:TYPE>,STATIC_LIBRARY>>:tovek_stack_guard>)

function(tovek_strip_shipped target)
  # objcopy writes the PE time stamp afresh, from SOURCE_DATE_EPOCH when that is set: given the
  # link's epoch (Reproducible.cmake), stripping keeps the build reproducible, the debug file
  # (whose CRC the exe records) included.
  set(objcopy ${CMAKE_OBJCOPY})
  if(TOVEK_SOURCE_DATE_EPOCH MATCHES "^[1-9][0-9]*$")
    set(objcopy ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${TOVEK_SOURCE_DATE_EPOCH} ${CMAKE_OBJCOPY})
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
    COMMAND ${objcopy} --strip-all --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug
            $<TARGET_FILE:${target}>
    WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
    COMMENT "Stripping ${target}; its symbols and debug data go to ${target}.exe.debug"
    VERBATIM)
endfunction()
