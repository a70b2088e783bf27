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
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench: all
	bench/run.sh

clean:
	rm -rf $(BUILD_DIR)
