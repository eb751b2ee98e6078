# pavix_add_module(<name> SOURCES ... [LIBRARIES ...] [NO_INSTALL]
#                  [PACKAGE_DEPENDS ...] [PACKAGE_RECOMMENDS ...])
#
# A module is a shared library loaded with dlopen the first time one of its actions runs. Its
# code is also built as the object library pavix_<name>_impl, which the tests link directly.
# The module resolves the core's symbols from the executable that loads it, so it links none of
# the core itself; its one exported symbol is the entry point that hands the core its manifest.
# Test files in tests/modules/<name>/ form the test binary <name>_tests.
# An installed module is the CPack component <name>, packaged as pavix-<name>: the libraries it
# links become its Depends (dpkg-shlibdeps); PACKAGE_DEPENDS and PACKAGE_RECOMMENDS name only
# the programs and data it uses at run time (Debian package names), which no tool can see.
function(pavix_add_module name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;LIBRARIES;PACKAGE_DEPENDS;PACKAGE_RECOMMENDS"
    ${ARGN})
  set(impl pavix_${name}_impl)
  add_library(${impl} OBJECT ${ARG_SOURCES})
  target_include_directories(${impl} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${impl} PUBLIC nlohmann_json::nlohmann_json fmt::fmt ${ARG_LIBRARIES})
  set_target_properties(${impl} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)

  set(target pavix_${name})
  add_library(${target} MODULE)
  target_link_libraries(${target} PRIVATE ${impl})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "pavix_${name}"
    LIBRARY_OUTPUT_DIRECTORY ${PAVIX_MODULE_OUTPUT_DIR})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION ${PAVIX_MODULE_INSTALL_DIR} COMPONENT ${name})
    set_property(GLOBAL APPEND PROPERTY PAVIX_MODULES ${name})
    set_property(GLOBAL PROPERTY PAVIX_MODULE_${name}_DEPENDS ${ARG_PACKAGE_DEPENDS})
    set_property(GLOBAL PROPERTY PAVIX_MODULE_${name}_RECOMMENDS ${ARG_PACKAGE_RECOMMENDS})
  endif()
endfunction()
