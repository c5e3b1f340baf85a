# Finds Mbed TLS and defines the imported targets MbedTLS::mbedtls, MbedTLS::mbedx509 and
# MbedTLS::mbedcrypto, each linking the next, under the names Mbed TLS 3's own CMake package
# uses. Debian's Mbed TLS 2.28 ships neither a CMake package nor a pkg-config file, so the
# framework's build and its installed package both find it through this module.
#
# Sets MbedTLS_FOUND, MbedTLS_INCLUDE_DIR and MbedTLS_VERSION. The static libraries are
# preferred, so that a program linked against the framework does not need them at run time.

find_path(MbedTLS_INCLUDE_DIR mbedtls/ssl.h)
foreach(velmor_mbedtls_lib mbedtls mbedx509 mbedcrypto)
  find_library(MbedTLS_${velmor_mbedtls_lib}_LIBRARY NAMES lib${velmor_mbedtls_lib}.a ${velmor_mbedtls_lib})
endforeach()

# 2.x defines the version in version.h, 3.x in build_info.h.
foreach(velmor_mbedtls_header version.h build_info.h)
  set(velmor_mbedtls_file ${MbedTLS_INCLUDE_DIR}/mbedtls/${velmor_mbedtls_header})
  if(MbedTLS_INCLUDE_DIR AND NOT MbedTLS_VERSION AND EXISTS ${velmor_mbedtls_file})
    file(STRINGS ${velmor_mbedtls_file} velmor_mbedtls_define REGEX "#define MBEDTLS_VERSION_STRING +\"")
    string(REGEX REPLACE ".*\"([0-9.]+)\".*" "\\1" MbedTLS_VERSION "${velmor_mbedtls_define}")
  endif()
endforeach()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(MbedTLS
  REQUIRED_VARS MbedTLS_mbedtls_LIBRARY MbedTLS_mbedx509_LIBRARY MbedTLS_mbedcrypto_LIBRARY MbedTLS_INCLUDE_DIR
  VERSION_VAR MbedTLS_VERSION)

if(MbedTLS_FOUND)
  set(velmor_mbedtls_next "")
  foreach(velmor_mbedtls_lib mbedcrypto mbedx509 mbedtls)
    if(NOT TARGET MbedTLS::${velmor_mbedtls_lib})
      add_library(MbedTLS::${velmor_mbedtls_lib} UNKNOWN IMPORTED)
      set_target_properties(MbedTLS::${velmor_mbedtls_lib} PROPERTIES
        IMPORTED_LOCATION ${MbedTLS_${velmor_mbedtls_lib}_LIBRARY}
        INTERFACE_INCLUDE_DIRECTORIES ${MbedTLS_INCLUDE_DIR}
        INTERFACE_LINK_LIBRARIES "${velmor_mbedtls_next}")
    endif()
    set(velmor_mbedtls_next MbedTLS::${velmor_mbedtls_lib})
  endforeach()
endif()

mark_as_advanced(MbedTLS_INCLUDE_DIR MbedTLS_mbedtls_LIBRARY MbedTLS_mbedx509_LIBRARY MbedTLS_mbedcrypto_LIBRARY)
unset(velmor_mbedtls_lib)
unset(velmor_mbedtls_header)
unset(velmor_mbedtls_file)
unset(velmor_mbedtls_define)
unset(velmor_mbedtls_next)
