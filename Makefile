# `make run` and `make test` do everything on a fresh Debian 12 machine.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build build-run run test bench fuzz clean

deps:
	@./tools/ensure-deps.sh

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) >/dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

# Only what `make run` runs: the executable and, through its dependencies, the test BIOS, the demo
# program and disc beside it (no tests, fuzzers or benchmarks).
build-run: configure
	@cmake --build $(BUILD) --target vantrelix -j $(JOBS)

# The built-in default: the demo disc beside the executable, booted by the test BIOS. Windowed
# when there is a display or SDL_VIDEODRIVER names a video driver (SDL_VIDEODRIVER=offscreen runs
# the windowed path without a screen); else headless for RUN_FRAMES frames, with a progress line
# every second of guest time and the speed at the end.
RUN_FRAMES ?= 600
HAVE_DISPLAY = $(DISPLAY)$(WAYLAND_DISPLAY)$(SDL_VIDEODRIVER)
run: build-run
	$(if $(HAVE_DISPLAY),,PSX_HEADLESS_FRAMES=$(RUN_FRAMES)) $(BUILD)/vantrelix $(if $(HAVE_DISPLAY),,--headless) $(ARGS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

bench: configure
	@cmake --build $(BUILD) --target run_bench -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS seconds (300 by default), one after another.
fuzz: configure
	@FUZZ_SECONDS=$(FUZZ_SECONDS) cmake --build $(BUILD) --target fuzz -j $(JOBS)

clean:
	rm -rf $(BUILD)
