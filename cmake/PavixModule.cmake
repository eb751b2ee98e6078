# pavix_add_module(<name> SOURCES ... [LIBRARIES ...] [NO_INSTALL])
#
# A module is a shared library loaded with dlopen the first time one of its
# actions runs. It resolves the core's symbols from the executable that loads
# it, so it links none of the core itself; its one exported symbol is the
# entry point that hands the core its handler table.
function(pavix_add_module name)
  cmake_parse_arguments(ARG "NO_INSTALL" "" "SOURCES;LIBRARIES" ${ARGN})
  set(target pavix_${name})
  add_library(${target} MODULE ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES
    PREFIX ""
    OUTPUT_NAME "pavix_${name}"
    LIBRARY_OUTPUT_DIRECTORY ${PAVIX_MODULE_OUTPUT_DIR}
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(${target} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${target} PRIVATE nlohmann_json::nlohmann_json fmt::fmt ${ARG_LIBRARIES})
  if(NOT ARG_NO_INSTALL)
    install(TARGETS ${target} LIBRARY DESTINATION ${PAVIX_MODULE_INSTALL_DIR})
  endif()
endfunction()
