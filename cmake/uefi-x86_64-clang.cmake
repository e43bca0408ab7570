# Toolchain for the UEFI loader: clang targeting x86-64 Windows (PE/COFF, Microsoft x64
# calling convention, which is the UEFI calling convention) and lld-link.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER clang)
set(CMAKE_ASM_COMPILER clang)
set(CMAKE_LINKER lld-link)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_ASM_COMPILER_TARGET x86_64-unknown-windows)
# CMake's compiler check would try to link a hosted program; the loader links by hand.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_CXX_COMPILER_WORKS ON)
set(CMAKE_C_COMPILER_WORKS ON)
set(CMAKE_AR llvm-ar)
set(CMAKE_RANLIB llvm-ranlib)
# CMake's clang support leaves the target flag to a Windows platform file that a Generic
# system never loads: without this the objects would be Linux ELF with the System V ABI.
set(CMAKE_CXX_FLAGS_INIT "--target=x86_64-unknown-windows")
set(CMAKE_C_FLAGS_INIT "--target=x86_64-unknown-windows")
set(CMAKE_ASM_FLAGS_INIT "--target=x86_64-unknown-windows")
