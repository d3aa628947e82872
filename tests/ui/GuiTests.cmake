# Tests that put windows on the shared X display run one at a time, and never beside the whole
# installs, which look for the installer's dialog by its caption.
set(TOVEK_GUI_LOCKS "tovek_display;tovek_desktop")

# tovek_discover_gui_tests(target): every GoogleTest case of `target` as a ctest test holding
# the display locks. Discovery runs at test time, so the locks are set by a script that ctest
# reads after the discovered list (a list value does not survive gtest_discover_tests'
# PROPERTIES).
function(tovek_discover_gui_tests target)
  cmake_parse_arguments(G "" "TIMEOUT" "EXTRA" ${ARGN})
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 300 ${G_EXTRA}
                       PROPERTIES TIMEOUT ${G_TIMEOUT})
  set(script ${CMAKE_CURRENT_BINARY_DIR}/${target}_locks.cmake)
  file(WRITE ${script}
       "if(${target}_TESTS)\n"
       "  set_tests_properties(\${${target}_TESTS} PROPERTIES RESOURCE_LOCK \"${TOVEK_GUI_LOCKS}\")\n"
       "endif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${script})
endfunction()
