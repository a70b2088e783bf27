# Thin wrapper over CMake so that the usual commands work from the top.
BUILD_DIR ?= build
WERROR ?= OFF
CMAKE_FLAGS ?=
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: all test bench clean configure

all: configure
	cmake --build $(BUILD_DIR) --target tidybytes -j $(JOBS)

configure:
	cmake -S . -B $(BUILD_DIR) -DCMAKE_BUILD_TYPE=Release -DTIDY_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null

test: configure
	cmake --build $(BUILD_DIR) -j $(JOBS)
	cd $(BUILD_DIR) && bash "$(CURDIR)/tests/ctest_brief.sh" -j $(JOBS)

# For each instruction-set level of the kernels this processor has, the
# shipped build and builds capped at the lower levels (BUILD_DIR/cap-LEVEL).
bench: all
	BUILD_DIR=$(BUILD_DIR) JOBS=$(JOBS) bench/run.sh
	BUILD_DIR=$(BUILD_DIR) bench/text.sh
	BUILD_DIR=$(BUILD_DIR) bench/goals.sh

clean:
	rm -rf $(BUILD_DIR)

# Proving runs, each in a build directory of its own.
SANITIZE_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 30
SANITIZE_FLAGS = -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=all

.PHONY: test-sanitize fuzz test-large test-emulated-avx512

# Every test with the program and the tests under AddressSanitizer and
# UndefinedBehaviorSanitizer; any finding ends the process it happens in.
# Warnings are not errors here: the instrumented code draws false alarms
# from the compiler, and `make test` already holds the code to them. The
# package and install checks are left out: a sanitized binary is not shipped.
# The instrumented tests run many times slower, so each may take longer.
test-sanitize:
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTIDY_WERROR=OFF \
	  "-DCMAKE_CXX_FLAGS=$(SANITIZE_FLAGS)" "-DCMAKE_EXE_LINKER_FLAGS=$(SANITIZE_FLAGS)" \
	  -DTIDY_TEST_TIMEOUT=900 $(CMAKE_FLAGS) >/dev/null
	cmake --build $(SANITIZE_DIR) -j $(JOBS)
	cd $(SANITIZE_DIR) && ASAN_OPTIONS=detect_stack_use_after_return=1:strict_string_checks=1:allocator_may_return_null=1 \
	  UBSAN_OPTIONS=print_stacktrace=1 ctest --output-on-failure -j $(JOBS) -E '^(package_contents|install_uninstall)$$'

# Builds the libFuzzer targets with clang and runs each for FUZZ_SECONDS on
# its seed corpus (fuzz/corpus/<target>); what it learns stays in the build
# directory, and an input that fails is kept as crashes/<target>-crash-<hash>.
fuzz:
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DTIDY_FUZZ=ON -DTIDY_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(FUZZ_DIR) --target fuzz_targets -j $(JOBS)
	@for source in fuzz/*.cpp; do \
	  name=$$(basename $$source .cpp); \
	  mkdir -p $(FUZZ_DIR)/corpus/$$name $(FUZZ_DIR)/crashes; \
	  echo "== fuzz_$$name for $(FUZZ_SECONDS) s"; \
	  $(FUZZ_DIR)/fuzz_$$name -max_total_time=$(FUZZ_SECONDS) -timeout=10 -print_final_stats=1 \
	    -artifact_prefix=$(FUZZ_DIR)/crashes/$$name- $(FUZZ_DIR)/corpus/$$name fuzz/corpus/$$name \
	    2>$(FUZZ_DIR)/fuzz_$$name.log || { tail -40 $(FUZZ_DIR)/fuzz_$$name.log; exit 1; }; \
	  grep -E 'stat::number_of_executed_units|Done [0-9]+ runs' $(FUZZ_DIR)/fuzz_$$name.log; \
	done

# The AVX-512 level of the text machine on a processor without AVX-512: its
# code with each instruction done by SIMDe (package libsimde-dev), and the
# text machine's tests run on it.
EMULATE_DIR ?= build-emu512
test-emulated-avx512:
	cmake -S . -B $(EMULATE_DIR) -DCMAKE_BUILD_TYPE=Release -DTIDY_WERROR=$(WERROR) \
	  -DTIDY_TEXT_EMULATE_AVX512=ON $(CMAKE_FLAGS) >/dev/null
	cmake --build $(EMULATE_DIR) --target tests_textmachine -j $(JOBS)
	$(EMULATE_DIR)/tests_textmachine --gtest_filter='*avx512*:Clean*:TextLevels.*'

# The opt-in copy of a sparse input of 4 GiB and 1,000,001 bytes; wants 4.6 GB
# free in the temporary directory (TMPDIR, else /tmp) for the 4.3 GB output.
test-large: configure
	cmake --build $(BUILD_DIR) --target tests_app -j $(JOBS)
	cd $(BUILD_DIR) && TIDY_LARGE=1 ctest -R InputBeyond4GiB --output-on-failure

# Installation and the Debian package (rules in cmake/install.cmake).
# make install PREFIX=/opt/tidybytes DESTDIR=/tmp/stage
# make uninstall PREFIX=/opt/tidybytes DESTDIR=/tmp/stage
PREFIX ?= /usr/local
DESTDIR ?=

.PHONY: install uninstall package test-package

# The binary is stripped as it is installed (the package strips its own);
# the list of what was put lets make uninstall remove exactly that.
install: all
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)" --strip
	DESTDIR="$(DESTDIR)" cmake -D ACTION=record -D "BUILD_DIR=$(BUILD_DIR)" -P cmake/uninstall.cmake

# Removes the files of the last make install from BUILD_DIR, given the same
# PREFIX and DESTDIR; it refuses, removing nothing, when they differ.
uninstall:
	DESTDIR="$(DESTDIR)" cmake -D ACTION=remove -D "BUILD_DIR=$(BUILD_DIR)" -D "PREFIX=$(PREFIX)" \
	  -P cmake/uninstall.cmake

# build/tidybytes_<version>_<arch>.deb
package: all
	cd $(BUILD_DIR) && cpack -G DEB

# Builds the package in a scratch folder, unpacks it and runs what it holds
# (also a ctest test when dpkg-deb and man are there).
test-package: all
	bash tests/package/check_package.sh $(BUILD_DIR)

# The native Windows console program, cross-built with MinGW-w64: 64-bit in
# build-win64, 32-bit in build-win32; statically linked, release.
WIN64_DIR ?= build-win64
WIN32_DIR ?= build-win32
WIN64_TEST_DIR ?= build-win64-tests
WIN32_TEST_DIR ?= build-win32-tests

.PHONY: windows test-windows test-windows32 package-windows

windows:
	cmake -S . -B $(WIN64_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTIDY_WERROR=$(WERROR) -DTIDY_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WIN64_DIR) --target tidybytes -j $(JOBS)
	cmake -S . -B $(WIN32_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTIDY_WERROR=$(WERROR) -DTIDY_TESTS=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WIN32_DIR) --target tidybytes -j $(JOBS)

# The tests of the 64-bit build, then of the 32-bit one (test-windows32),
# run under Wine (tests/windows/wine_run.sh);
# the Linux build is made first, to compare the two programs' output, with
# the Linux program that tests the console under Wine on a pseudo-terminal.
test-windows: all
	cmake --build $(BUILD_DIR) --target wine_console_test -j $(JOBS)
	cmake -S . -B $(WIN64_TEST_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTIDY_WERROR=$(WERROR) \
	  -DTIDY_LINUX_PROGRAM=$(abspath $(BUILD_DIR))/tidybytes $(CMAKE_FLAGS) >/dev/null
	cmake --build $(WIN64_TEST_DIR) -j $(JOBS)
	cd $(WIN64_TEST_DIR) && { ctest --output-on-failure -j $(JOBS); status=$$?; \
	  $(CURDIR)/tests/windows/wine_run.sh --stop $$PWD/wine-prefix; \
	  exit $$status; }
	$(MAKE) --no-print-directory test-windows32

# The same tests of the 32-bit build, when Wine can run 32-bit programs
# (Debian's wine32:i386 puts its loader at /usr/lib/wine/wine).
test-windows32: all
	@if [ ! -x /usr/lib/wine/wine ]; then \
	  echo "test-windows32: the 32-bit build is NOT tested: wine32 is missing"; \
	  echo "  (dpkg --add-architecture i386 && apt-get update && apt-get install wine32:i386)"; \
	  exit 0; fi; \
	if ! /usr/lib/wine/wine --version >/dev/null 2>&1; then \
	  echo "test-windows32: the 32-bit build is NOT tested: this kernel runs no 32-bit x86"; \
	  echo "  program (no IA-32 emulation), so Wine cannot run 32-bit code here"; \
	  exit 0; fi; \
	cmake --build $(BUILD_DIR) --target wine_console_test -j $(JOBS) && \
	cmake -S . -B $(WIN32_TEST_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTIDY_WERROR=$(WERROR) \
	  -DTIDY_LINUX_PROGRAM=$(abspath $(BUILD_DIR))/tidybytes $(CMAKE_FLAGS) >/dev/null && \
	cmake --build $(WIN32_TEST_DIR) -j $(JOBS) && \
	cd $(WIN32_TEST_DIR) && { ctest --output-on-failure -j $(JOBS); status=$$?; \
	  $(CURDIR)/tests/windows/wine_run.sh --stop $$PWD/wine-prefix; \
	  exit $$status; }

# build/tidybytes-<version>-win64.zip and -win32.zip (packaging/windows-zip.sh).
VERSION := $(shell sed -n 's/^project.tidybytes VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

package-windows: windows
	mkdir -p $(BUILD_DIR)
	bash packaging/windows-zip.sh $(WIN64_DIR) x86_64-w64-mingw32-strip \
	  $(abspath $(BUILD_DIR))/tidybytes-$(VERSION)-win64.zip
	bash packaging/windows-zip.sh $(WIN32_DIR) i686-w64-mingw32-strip \
	  $(abspath $(BUILD_DIR))/tidybytes-$(VERSION)-win32.zip

# Linux on other processors, cross-built with Debian's compilers, every
# program linked statically with GoogleTest built from /usr/src/googletest:
# ARM64 in build-arm64, its tests run under qemu-aarch64 by ctest, and 32-bit
# x86 in build-i686, its tests run by the 64-bit kernel itself (under
# qemu-i386 where the kernel runs no 32-bit program), the copy of an input
# beyond 4 GiB (make test-large) among them.
ARM64_DIR ?= build-arm64
I686_DIR ?= build-i686

.PHONY: test-arm64 test-i686 test-kernels-qemu

test-arm64:
	cmake -S . -B $(ARM64_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-aarch64.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTIDY_WERROR=$(WERROR) $(CMAKE_FLAGS) >/dev/null
	cmake --build $(ARM64_DIR) -j $(JOBS)
	cd $(ARM64_DIR) && bash "$(CURDIR)/tests/ctest_brief.sh" -j $(JOBS)

test-i686:
	@mkdir -p $(I686_DIR)
	@printf 'int main(void) { return 0; }\n' | i686-linux-gnu-gcc -static -x c -o $(I686_DIR)/probe -
	@if $(I686_DIR)/probe 2>/dev/null; then emulator=; else emulator=qemu-i386; \
	  echo "test-i686: this kernel runs no 32-bit x86 program; the tests run under qemu-i386"; fi; \
	cmake -S . -B $(I686_DIR) -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-i686.cmake \
	  -DCMAKE_BUILD_TYPE=Release -DTIDY_WERROR=$(WERROR) \
	  "-DCMAKE_CROSSCOMPILING_EMULATOR=$$emulator" $(CMAKE_FLAGS) >/dev/null
	cmake --build $(I686_DIR) -j $(JOBS)
	cd $(I686_DIR) && TIDY_LARGE=1 bash "$(CURDIR)/tests/ctest_brief.sh" -j $(JOBS)

# The kernel test on x86-64 processors that qemu models: Nehalem (SSE4.2, no
# AVX) and Sandy Bridge (AVX, no AVX2), and the text machine's tests of the
# level it picks there, x86-64-v2 (but the exhaustive short inputs, the
# longest, which make test runs natively at every level). A hang ends after
# KERNEL_QEMU_TIMEOUT seconds, naming the test it was in.
KERNEL_QEMU_TIMEOUT ?= 900

test-kernels-qemu: configure
	cmake --build $(BUILD_DIR) --target tests_kernels tests_textmachine -j $(JOBS)
	@for cpu in Nehalem SandyBridge; do \
	  echo "== tests_kernels under qemu-x86_64 -cpu $$cpu"; \
	  log=$(BUILD_DIR)/tests_kernels-$$cpu.log; \
	  timeout -k 10 $(KERNEL_QEMU_TIMEOUT) qemu-x86_64 -cpu $$cpu $(BUILD_DIR)/tests_kernels >$$log 2>&1; \
	  status=$$?; \
	  if [ $$status -eq 124 ] || [ $$status -eq 137 ]; then \
	    echo "tests_kernels hung on $$cpu: $$(grep '^\[ RUN ' $$log | tail -1)"; exit 1; \
	  elif [ $$status -ne 0 ]; then tail -60 $$log; exit 1; fi; \
	  tail -1 $$log; \
	done
	@echo "== tests_textmachine, its x86-64-v2 level, under qemu-x86_64 -cpu Nehalem"; \
	log=$(BUILD_DIR)/tests_textmachine-Nehalem.log; \
	TIDY_EXPECT_TEXT_LEVEL=v2 timeout -k 10 $(KERNEL_QEMU_TIMEOUT) qemu-x86_64 -cpu Nehalem \
	  $(BUILD_DIR)/tests_textmachine --gtest_filter='*/v2:TextLevels.*-*ShortInputs*' >$$log 2>&1 || \
	  { tail -60 $$log; exit 1; }; \
	tail -1 $$log
