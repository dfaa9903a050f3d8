# `make run` and `make test` do everything on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build run test bench fuzz clean

deps:
	@./tools/ensure-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Headless when there is no display to open a window on.
run: build
	$(BUILD)/vantrelix $(if $(DISPLAY)$(WAYLAND_DISPLAY),,--headless) $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD) --target run_bench -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS seconds (300 by default), one after another.
fuzz: configure
	@FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build $(BUILD) --target fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD)
