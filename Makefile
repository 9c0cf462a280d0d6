# Entry points: `make test` (everything CI runs) and `make bench` (by hand).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)

# The option is set again for build folders configured while it was still off.
bench: build
	@cmake -S . -B $(BUILD_DIR) -DSHELVIX_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) --target bench

clean:
	rm -rf $(BUILD_DIR)
