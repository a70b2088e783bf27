# Cross build for 32-bit x86 Linux with Debian's g++-i686-linux-gnu. A 64-bit
# x86 kernel runs the programs itself; they are linked statically, so the
# host needs no 32-bit libraries.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
