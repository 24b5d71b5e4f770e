# Imported targets for the cross-built static libraries made by
# tools/win32-deps.sh: bx::lzma, bx::wavpack, bx::crypto, and bx::deflate and bx::zlib when
# present.
get_filename_component(_bx_deps_script "${CMAKE_CURRENT_LIST_DIR}/../tools/win32-deps.sh" ABSOLUTE)
if(NOT BX_WIN32_DEPS)
  message(FATAL_ERROR
    "BX_WIN32_DEPS is not set. Build the Win32 libraries first and pass their prefix:\n"
    "  prefix=$(${_bx_deps_script} | tail -1)\n"
    "  cmake ... -DBX_WIN32_DEPS=\"$prefix\"")
endif()

set(_bx_deps_inc "${BX_WIN32_DEPS}/include")
foreach(_bx_f include/lzma.h include/wavpack/wavpack.h include/openssl/aes.h
              lib/liblzma.a lib/libwavpack.a lib/libcrypto.a)
  if(NOT EXISTS "${BX_WIN32_DEPS}/${_bx_f}")
    message(FATAL_ERROR
      "BX_WIN32_DEPS=${BX_WIN32_DEPS} lacks ${_bx_f}; run ${_bx_deps_script} again.")
  endif()
endforeach()

# The stubs' liblzma decodes only. bxpack.exe encodes as well (method 96): a program that sets
# the property BX_LZMA_ENCODER links liblzma-full.a instead, where the prefix has it.
add_library(bx::lzma INTERFACE IMPORTED GLOBAL)
set(_bx_lzma "${BX_WIN32_DEPS}/lib/liblzma.a")
if(EXISTS "${BX_WIN32_DEPS}/lib/liblzma-full.a")
  set(_bx_lzma "$<IF:$<BOOL:$<TARGET_PROPERTY:BX_LZMA_ENCODER>>,${BX_WIN32_DEPS}/lib/liblzma-full.a,${_bx_lzma}>")
  set(BX_WIN32_LZMA_ENCODER ON)
endif()
set_target_properties(bx::lzma PROPERTIES
  INTERFACE_LINK_LIBRARIES "${_bx_lzma}"
  INTERFACE_INCLUDE_DIRECTORIES "${_bx_deps_inc}"
  INTERFACE_COMPILE_DEFINITIONS LZMA_API_STATIC)

add_library(bx::wavpack STATIC IMPORTED GLOBAL)
set_target_properties(bx::wavpack PROPERTIES
  IMPORTED_LOCATION "${BX_WIN32_DEPS}/lib/libwavpack.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_bx_deps_inc}")

# Low-level AES and SHA-1 need no system library. The EVP layer (HMAC(),
# PKCS5_PBKDF2_HMAC) would also pull in advapi32 (CryptGenRandom, event log)
# and user32 (MessageBoxW), and about 1.3 MB of code with them.
add_library(bx::crypto STATIC IMPORTED GLOBAL)
set_target_properties(bx::crypto PROPERTIES
  IMPORTED_LOCATION "${BX_WIN32_DEPS}/lib/libcrypto.a"
  INTERFACE_INCLUDE_DIRECTORIES "${_bx_deps_inc}")

# libdeflate and zlib (bxpack.exe) came later: prefixes made before them lack them, and the
# stubs do not need them.
foreach(_bx_lib deflate z)
  set(_bx_target ${_bx_lib})
  if(_bx_lib STREQUAL "z")
    set(_bx_target zlib)
  endif()
  if(EXISTS "${BX_WIN32_DEPS}/lib/lib${_bx_lib}.a")
    add_library(bx::${_bx_target} STATIC IMPORTED GLOBAL)
    set_target_properties(bx::${_bx_target} PROPERTIES
      IMPORTED_LOCATION "${BX_WIN32_DEPS}/lib/lib${_bx_lib}.a"
      INTERFACE_INCLUDE_DIRECTORIES "${_bx_deps_inc}")
  endif()
endforeach()

unset(_bx_deps_script)
unset(_bx_deps_inc)
unset(_bx_lzma)
unset(_bx_lib)
unset(_bx_target)
unset(_bx_f)
