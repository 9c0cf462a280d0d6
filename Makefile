# Entry points: `make test` (everything CI runs), `make bench`, `make fuzz` and
# `make tsan` (by hand) and `make run` (the program on a copy of the fixture
# library).
BUILD_DIR ?= build
# The core and the boundary again, instrumented with AddressSanitizer,
# LeakSanitizer and UBSan (GCC), and the fuzz targets (clang).
SANITIZE_DIR ?= build-asan
FUZZ_DIR ?= build-fuzz
FUZZ_SECONDS ?= 60
# The core and the boundary once more, under ThreadSanitizer (GCC).
TSAN_DIR ?= build-tsan
JOBS ?= $(shell nproc)
# None of these builds has the GUI, and so no benchmarks.
NO_GUI = -DSHELVIX_BUILD_GUI=OFF -DSHELVIX_BUILD_BENCH=OFF

.PHONY: deps configure build sanitized-build test bench fuzz tsan run clean

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null

build: configure
	@cmake --build $(BUILD_DIR) -j $(JOBS)

sanitized-build: deps
	@cmake -S . -B $(SANITIZE_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHELVIX_SANITIZE=ON \
	  $(NO_GUI) >/dev/null
	@cmake --build $(SANITIZE_DIR) -j $(JOBS)

# The ordinary tests, then the core's and the boundary's under the sanitizers.
# A report on one thread while another runs the exit's leak check can deadlock
# the sanitizer runtime: the time limit makes that a failure, not a stall.
test: build sanitized-build
	@ctest --test-dir $(BUILD_DIR) --output-on-failure -j $(JOBS)
	@scripts/with-sanitizers ctest --test-dir $(SANITIZE_DIR) --output-on-failure -j $(JOBS) --timeout 300

# Each fuzz target for FUZZ_SECONDS; fails on any finding. Not part of CI.
fuzz: deps
	@cmake -S . -B $(FUZZ_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang \
	  -DCMAKE_CXX_COMPILER=clang++ -DSHELVIX_BUILD_FUZZ=ON -DSHELVIX_BUILD_TESTS=OFF $(NO_GUI) >/dev/null
	@cmake --build $(FUZZ_DIR) -j $(JOBS)
	@scripts/run-fuzzers $(FUZZ_DIR) $(FUZZ_SECONDS)

# Every core and boundary test under ThreadSanitizer but the few that
# scripts/tsan-skipped-tests names; fails on any report. Not part of CI.
tsan: deps
	@cmake -S . -B $(TSAN_DIR) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHELVIX_SANITIZE_THREAD=ON \
	  $(NO_GUI) >/dev/null
	@cmake --build $(TSAN_DIR) -j $(JOBS)
	@scripts/run-tsan-tests $(TSAN_DIR) $(JOBS)

# The option is set again for build folders configured while it was still off.
bench: build
	@cmake -S . -B $(BUILD_DIR) -DSHELVIX_BUILD_BENCH=ON >/dev/null
	@cmake --build $(BUILD_DIR) --target bench

# The demo library and its settings live under the build folder, so the
# user's own settings are never touched. Both are made only when missing.
DEMO_LIBRARY = $(abspath $(BUILD_DIR))/demo-library
DEMO_APPDATA = $(abspath $(BUILD_DIR))/demo-appdata
DEMO_SETTINGS = $(DEMO_APPDATA)/$(shell sed -n 's/.*kAppIdentifier\[\] = "\(.*\)";/\1/p' gui/app/app_identity.h)/settings.json

run: build
	@[ -d "$(DEMO_LIBRARY)" ] || cp -r fixtures/calibre-small "$(DEMO_LIBRARY)"
	@[ -f "$(DEMO_SETTINGS)" ] || scripts/demo-settings "$(DEMO_SETTINGS)" "$(DEMO_LIBRARY)"
	APPDATA="$(DEMO_APPDATA)" $(BUILD_DIR)/gui/shelvix

clean:
	rm -rf $(BUILD_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(TSAN_DIR)
