# Debian packages, made with CPack (scripts/package): `pavix` (the program, its templates, the
# manual page, the completion scripts, the deployment example) and one `pavix-<module>` per
# installed module, so that a user installs only the heavy libraries they need.
#
# The Depends of every package are computed from the built files by dpkg-shlibdeps; what is
# written here by hand are only the links no tool can see: a module's package needs the exact
# `pavix` it was built with (it resolves the program's own symbols), the programs and data a
# module uses at run time (declared with its pavix_add_module), and the library the program
# opens itself with dlopen.

get_property(pavix_package_modules GLOBAL PROPERTY PAVIX_MODULES)

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME pavix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "pavix")
set(CPACK_PACKAGE_CONTACT "pavix maintainers <pavix@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "AI-powered workflow automation from the command line")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL pavix ${pavix_package_modules})
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)

set(CPACK_DEBIAN_PAVIX_PACKAGE_NAME pavix)
set(CPACK_COMPONENT_PAVIX_DESCRIPTION
  "AI-powered workflow automation from the command line\n"
  "Turns a job stated in plain language into a stored workflow of built-in actions that runs\n"
  "by hand or on a schedule, and puts back the files a run moved. The actions that need a\n"
  "heavy library come in the pavix-<module> packages.")

# The program opens libcrypto itself, on first use, so that starting it does not pay for
# loading it: name the package that holds the library it was built against.
set(pavix_core_depends "")
if(PAVIX_DEB_PACKAGES)
  get_filename_component(pavix_crypto_file "${OPENSSL_CRYPTO_LIBRARY}" REALPATH)
  execute_process(COMMAND dpkg-query -S "${pavix_crypto_file}"
    OUTPUT_VARIABLE pavix_crypto_owner RESULT_VARIABLE pavix_crypto_status
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT pavix_crypto_status EQUAL 0)
    message(FATAL_ERROR "no Debian package holds ${pavix_crypto_file}")
  endif()
  string(REGEX REPLACE ":.*" "" pavix_core_depends "${pavix_crypto_owner}")
endif()
set(CPACK_DEBIAN_PAVIX_PACKAGE_DEPENDS "${pavix_core_depends}")

set(pavix_recommends "")
foreach(module IN LISTS pavix_package_modules)
  string(TOUPPER ${module} component)
  set(CPACK_DEBIAN_${component}_PACKAGE_NAME pavix-${module})
  set(CPACK_DEBIAN_${component}_PACKAGE_SECTION utils)
  set(CPACK_COMPONENT_${component}_DESCRIPTION
    "pavix module '${module}'\n"
    "The actions of pavix that need the '${module}' module's libraries; without it pavix names\n"
    "this package when a workflow needs one of them.")
  get_property(extra_depends GLOBAL PROPERTY PAVIX_MODULE_${module}_DEPENDS)
  get_property(extra_recommends GLOBAL PROPERTY PAVIX_MODULE_${module}_RECOMMENDS)
  set(depends "pavix (= ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})" ${extra_depends})
  string(REPLACE ";" ", " depends "${depends}")
  set(CPACK_DEBIAN_${component}_PACKAGE_DEPENDS "${depends}")
  if(extra_recommends)
    string(REPLACE ";" ", " extra_recommends "${extra_recommends}")
    set(CPACK_DEBIAN_${component}_PACKAGE_RECOMMENDS "${extra_recommends}")
  endif()
  list(APPEND pavix_recommends pavix-${module})
endforeach()
string(REPLACE ";" ", " pavix_recommends "${pavix_recommends}")
set(CPACK_DEBIAN_PAVIX_PACKAGE_RECOMMENDS "${pavix_recommends}")

include(CPack)
