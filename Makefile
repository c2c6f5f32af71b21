# Set-up entry points; see README.md.
JOBS ?= $(shell nproc)
FILE ?=

.PHONY: deps build run test ci-sanitize fuzz bench clean

deps:
	bash tools/install-deps.sh

build: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

run: build
	@if [ -n "$(FILE)" ]; then ./build/release/bin/nimbrel audit "$(FILE)"; \
	else ./build/release/bin/nimbrel sample /tmp/nimbrel-sample-$$$$.png >/dev/null && \
	     ./build/release/bin/nimbrel audit /tmp/nimbrel-sample-$$$$.png; rm -f /tmp/nimbrel-sample-$$$$.png; fi

test: deps
	cmake --preset ci
	cmake --build --preset ci -j $(JOBS)
	ctest --preset ci -j $(JOBS)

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

clean:
	rm -rf build
