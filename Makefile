# Set-up entry points; see README.md.
JOBS ?= $(shell nproc)
FILE ?=

.PHONY: deps build run test package ci-sanitize fuzz bench screenshots clean

deps:
	bash tools/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

# Opens the window (with FILE in its queue); without a display, audits FILE or the sample instead.
run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec ./build/release/bin/nimbrel-desktop $(if $(FILE),"$(FILE)"); fi; \
	echo "No display (DISPLAY and WAYLAND_DISPLAY are unset): auditing $(if $(FILE),$(FILE),the built-in sample) with the command line instead."; \
	if [ -n "$(FILE)" ]; then ./build/release/bin/nimbrel audit "$(FILE)"; \
	else ./build/release/bin/nimbrel sample /tmp/nimbrel-sample-$$$$.png >/dev/null && \
	     ./build/release/bin/nimbrel audit /tmp/nimbrel-sample-$$$$.png; rm -f /tmp/nimbrel-sample-$$$$.png; fi

test: deps
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci -j $(JOBS)

# The Debian package: build/package/nimbrel_VERSION_ARCH.deb (apt install ./build/package/nimbrel_*.deb).
package: deps
	cmake --preset package
	cmake --build --preset package -j $(JOBS)
	cpack --preset package

ci-sanitize: deps
	cmake --preset asan-ubsan
	cmake --build --preset asan-ubsan -j $(JOBS)
	ctest --preset asan-ubsan -j $(JOBS)

fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j $(JOBS)
	ctest --preset fuzz -j $(JOBS)

bench: build
	@ls build/release/bench/

# The README's window screenshots, taken from the real binary on a private Xvfb display.
screenshots: build
	tools/desktop-e2e.sh --screenshots docs build/release/bin

clean:
	rm -rf build
