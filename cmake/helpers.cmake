# Helpers shared by every part of the build.

# Where the finished programs go (the superbuild passes the same folder to every part).
set(PELORA_OUT "${CMAKE_SOURCE_DIR}/build/out" CACHE PATH "deliverables folder")
# Files generated at build time that several parts read (font table, key blobs, ...).
set(PELORA_GEN "${CMAKE_SOURCE_DIR}/build/gen" CACHE PATH "generated files folder")
# The boot files that the preparer embeds; the superbuild points these at the signed loader,
# its certificate and the default configuration.
set(PELORA_BOOTX64 "${PELORA_OUT}/BOOTX64.EFI" CACHE FILEPATH "signed loader to embed")
set(PELORA_DER "${PELORA_GEN}/keys/db.der" CACHE FILEPATH "boot loader certificate to embed")
set(PELORA_SARNVEL "${CMAKE_SOURCE_DIR}/preparer/resources/sarnvel.ini" CACHE FILEPATH "default loader configuration")
# The maker's web address: the preparer's update server (release document, guide link) and the
# support address that the loader shows. One setting for both programs; every part writes it
# into the header pelora_uretici.h, which the preparer and the loader include.
set(PELORA_MAKER_URL "https://www.pelora.com.tr" CACHE STRING "the maker's web address")
configure_file("${CMAKE_SOURCE_DIR}/cmake/pelora_uretici.h.in"
               "${CMAKE_BINARY_DIR}/uretici/pelora_uretici.h" @ONLY)
include_directories("${CMAKE_BINARY_DIR}/uretici")
# Host builds: "asan" adds AddressSanitizer + UndefinedBehaviorSanitizer, "fuzz" builds the
# libFuzzer targets (clang only).
set(PELORA_SANITIZE "" CACHE STRING "empty, asan or fuzz")

# pelora_glob(VAR dir patterns...): sorted list of the files under dir matching the patterns.
function(pelora_glob var dir)
  set(result)
  foreach(pattern IN LISTS ARGN)
    file(GLOB_RECURSE found CONFIGURE_DEPENDS "${dir}/${pattern}")
    list(APPEND result ${found})
  endforeach()
  list(SORT result)
  list(REMOVE_DUPLICATES result)
  set(${var} ${result} PARENT_SCOPE)
endfunction()

# pelora_embed(TARGET SYMBOL FILE): links FILE's bytes into TARGET as
#   extern "C" const unsigned char SYMBOL[]; extern "C" const unsigned long long SYMBOL_size;
# (a NUL byte follows the data, not counted in the size)
# through an assembler .incbin, so large files cost no compile time.
function(pelora_embed target symbol file)
  set(asm "${CMAKE_CURRENT_BINARY_DIR}/embed_${symbol}.S")
  file(WRITE "${asm}.in"
    "    @SECTION@\n"
    "    .balign 16\n"
    "    .globl ${symbol}\n"
    "${symbol}:\n"
    "    .incbin \"${file}\"\n"
    "${symbol}_end:\n"
    "    .byte 0\n"
    "    .balign 8\n"
    "    .globl ${symbol}_size\n"
    "${symbol}_size:\n"
    "    .quad ${symbol}_end - ${symbol}\n"
    "@STACKNOTE@\n")
  set(STACKNOTE "")
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    set(SECTION ".section .rdata,\"dr\"")
  else()
    set(SECTION ".section .rodata")
    # Without this note the linker marks the whole program as needing an executable stack.
    set(STACKNOTE "    .section .note.GNU-stack,\"\",@progbits")
  endif()
  configure_file("${asm}.in" "${asm}" @ONLY)
  set_source_files_properties("${asm}" PROPERTIES LANGUAGE ASM OBJECT_DEPENDS "${file}")
  target_sources(${target} PRIVATE "${asm}")
endfunction()

# Compiler flags of the freestanding loader build. Each one says what breaks without it.
set(SARNVEL_FREESTANDING_FLAGS
  # No hosted library exists: builtins must not be assumed to be libc's, and no libc headers.
  -ffreestanding -nostdlibinc
  # No unwinder and no type information in the firmware: exceptions and RTTI cannot work.
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  # Firmware interrupt handlers may run on our stack: the red zone below RSP is not ours.
  -mno-red-zone
  # No C run-time provides __security_cookie or __chkstk; large frames are the loader's own
  # responsibility (the loader switches to its own 200 KiB stack early).
  -fno-stack-protector -fno-stack-check -mno-stack-arg-probe
  # wchar_t literals from the firmware's headers are 16-bit; our own text is char16_t anyway.
  -fshort-wchar
  # No static constructors or destructors run: no C run-time start-up code calls them.
  -fno-threadsafe-statics -fno-use-cxa-atexit
  # Floating point and vector registers may hold firmware state: the loader uses none.
  -mgeneral-regs-only
  -Wall -Wextra -O2)

# pelora_sanitize(TARGET): the sanitizer flags of this host build, on TARGET.
function(pelora_sanitize target)
  if(PELORA_SANITIZE STREQUAL "asan")
    target_compile_options(${target} PUBLIC -fsanitize=address,undefined -fno-omit-frame-pointer
                                            -fno-sanitize-recover=undefined)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  elseif(PELORA_SANITIZE STREQUAL "fuzz")
    target_compile_options(${target} PUBLIC -fsanitize=fuzzer-no-link,address,undefined
                                            -fno-omit-frame-pointer)
    target_link_options(${target} PUBLIC -fsanitize=address,undefined)
  endif()
endfunction()
