# The commands a new user types. Each installs what is missing first.
include programs.mk

.PHONY: deps build run test test-default test-sanitize test-windows windows-zip fuzz fuzz-long bench screenshot demo package clean

deps:
	@scripts/install-deps.sh

build: deps
	cmake --preset default >/dev/null
	cmake --build --preset default

# Builds only the two programs, then opens the window.
run:
	@scripts/install-deps.sh build
	cmake --preset default >/dev/null
	cmake --build --preset default --target korvane korvane-cli
	@scripts/run-window.sh $(KORVANE)

# Every test: the normal build, the sanitizer build, a short fuzzing run, and
# the Windows build with its tests under Wine.
test: deps test-default test-sanitize fuzz test-windows

test-default:
	cmake --preset default >/dev/null
	cmake --build --preset default
	ctest --preset default

test-sanitize:
	cmake --preset sanitize >/dev/null
	cmake --build --preset sanitize
	ctest --preset sanitize

test-windows: deps
	@scripts/windows-test.sh

# The portable Windows zip: korvane.exe, korvane-cli.exe, a short README and the licence.
windows-zip: deps
	cmake --preset windows >/dev/null
	cmake --build --preset windows --target korvane korvane-cli
	cd build/windows && cpack -G ZIP

# A bounded fuzzing run (FUZZ_SECONDS, default 120).
fuzz: deps
	@scripts/fuzz.sh $${FUZZ_SECONDS:-120}

fuzz-long: deps
	@scripts/fuzz.sh $${FUZZ_SECONDS:-3600}

bench: build
	@bench/run.sh

# Builds only the generator and korvane-cli, then extracts a demo container.
demo:
	@scripts/install-deps.sh build
	cmake --preset default >/dev/null
	cmake --build --preset default --target korvane-gen korvane-cli
	$(KORVANE_GEN) demo demo.bin
	$(KORVANE_CLI) demo.bin demo-out

# The Debian package build/release/korvane_VERSION_ARCH.deb, checked by lintian.
package: deps
	@scripts/package.sh

screenshot: build
	@scripts/screenshot.sh $(KORVANE) docs/window.png
	@MESSAGE=1 scripts/screenshot.sh $(KORVANE) docs/message.png
	@ERROR=1 scripts/screenshot.sh $(KORVANE) docs/output-error.png

clean:
	rm -rf build
