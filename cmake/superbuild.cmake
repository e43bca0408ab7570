# The superbuild: each part is this source tree configured with its own toolchain.
include(ExternalProject)

set(B "${CMAKE_SOURCE_DIR}/build")
# The maker's web address, passed to every part (see cmake/helpers.cmake).
set(PELORA_MAKER_URL "https://www.pelora.com.tr" CACHE STRING "the maker's web address")
set(common_args
  -DPELORA_OUT=${B}/out
  -DPELORA_GEN=${B}/gen
  -DPELORA_MAKER_URL=${PELORA_MAKER_URL}
  -DCMAKE_EXPORT_COMPILE_COMMANDS=ON)
set(host_cc -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++)

# Every part is rebuilt on every run: its own build system knows what is up to date.
function(pelora_part name)
  cmake_parse_arguments(P "" "" "ARGS;DEPENDS" ${ARGN})
  ExternalProject_Add(${name}
    SOURCE_DIR "${CMAKE_SOURCE_DIR}"
    BINARY_DIR "${B}/${name}"
    CMAKE_GENERATOR Ninja
    CMAKE_ARGS ${common_args} ${P_ARGS}
    INSTALL_COMMAND ""
    BUILD_ALWAYS ON
    USES_TERMINAL_BUILD ON
    DEPENDS ${P_DEPENDS})
endfunction()

# 1. Build-time tools and generated inputs (font table, key set and Secure Boot blobs).
pelora_part(tools ARGS -DPELORA_PART=tools ${host_cc} -DCMAKE_BUILD_TYPE=Release)

# 2. The loader, then its signed copy BOOTX64.EFI (the uefi part signs it after linking).
pelora_part(uefi DEPENDS tools
  ARGS -DPELORA_PART=uefi
       -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/uefi-x86_64-clang.cmake
       -DCMAKE_BUILD_TYPE=Release)

# 3. Front ends that embed the signed loader.
pelora_part(win DEPENDS uefi
  ARGS -DPELORA_PART=win
       -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/mingw-w64-x86_64.cmake
       -DCMAKE_BUILD_TYPE=Release)
pelora_part(host DEPENDS uefi
  ARGS -DPELORA_PART=host ${host_cc} -DCMAKE_BUILD_TYPE=RelWithDebInfo)

# 4. The unit tests again under AddressSanitizer + UndefinedBehaviorSanitizer, and the fuzz targets.
pelora_part(asan DEPENDS uefi
  ARGS -DPELORA_PART=host ${host_cc} -DCMAKE_BUILD_TYPE=Debug -DPELORA_SANITIZE=asan)
pelora_part(fuzz DEPENDS uefi
  ARGS -DPELORA_PART=host -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++
       -DCMAKE_BUILD_TYPE=Debug -DPELORA_SANITIZE=fuzz)
