# Entry points: `make test` (everything CI runs), `make bench` (by hand) and
# `make run` (the program on a copy of the fixture library).
BUILD_DIR ?= build
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench run clean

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

# The demo library and its settings live under the build folder, so the
# user's own settings are never touched. Both are made only when missing.
DEMO_LIBRARY = $(abspath $(BUILD_DIR))/demo-library
DEMO_APPDATA = $(abspath $(BUILD_DIR))/demo-appdata
DEMO_SETTINGS = $(DEMO_APPDATA)/$(shell sed -n 's/.*kAppIdentifier\[\] = "\(.*\)";/\1/p' gui/app_identity.h)/settings.json

run: build
	@[ -d "$(DEMO_LIBRARY)" ] || cp -r fixtures/calibre-small "$(DEMO_LIBRARY)"
	@[ -f "$(DEMO_SETTINGS)" ] || { mkdir -p "$(dir $(DEMO_SETTINGS))" && \
	  printf '{"LibrarySource":"local","LocalLibraryDir":"%s"}\n' "$(DEMO_LIBRARY)" > "$(DEMO_SETTINGS)"; }
	APPDATA="$(DEMO_APPDATA)" $(BUILD_DIR)/gui/shelvix

clean:
	rm -rf $(BUILD_DIR)
