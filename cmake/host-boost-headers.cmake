# Boost::headers for a cross build, from the build machine's Boost headers.
# Only the boost/ tree may reach the cross compiler: the machine's whole
# include directory would put its C library's headers before the target's.
# A directory in the build tree holds one link to that tree, and
# Boost::headers points there. The project uses Boost's header-only parts
# alone, so no Boost library has to be built for the target.
set(TARNWICK_HOST_BOOST_DIR /usr/include/boost CACHE PATH "The boost/ header tree that cross builds use")

file(STRINGS ${TARNWICK_HOST_BOOST_DIR}/version.hpp boost_version_line REGEX "^#define BOOST_VERSION [0-9]+")
string(REGEX REPLACE "^#define BOOST_VERSION ([0-9]+).*" "\\1" boost_version "${boost_version_line}")
if(NOT boost_version OR boost_version LESS 108100)
  message(FATAL_ERROR "${TARNWICK_HOST_BOOST_DIR}: Boost 1.81 or later is needed, found '${boost_version}'")
endif()

set(boost_include_dir ${CMAKE_BINARY_DIR}/host-boost-include)
file(MAKE_DIRECTORY ${boost_include_dir})
file(CREATE_LINK ${TARNWICK_HOST_BOOST_DIR} ${boost_include_dir}/boost SYMBOLIC)

add_library(Boost::headers INTERFACE IMPORTED)
set_target_properties(Boost::headers PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${boost_include_dir})
