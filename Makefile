# KAVRO: one-command set-up on a Debian machine.
#   make demo   installs what is missing, builds, runs a programming job on the simulated kit
#   make test   installs what is missing, builds, runs every test
# Further targets: deps, build, bench, package, package-win, clean.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
WIN_PACKAGE_BUILD ?= build-win-package
JOBS       ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
FUZZ_SECONDS ?= 60

.PHONY: all deps build build-asan test test-unit test-asan test-fuzz test-wine test-package demo bench package package-win clean

all: build

deps:
	scripts/install-deps.sh

$(BUILD)/build.ninja:
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo $(CMAKE_FLAGS)

build: deps $(BUILD)/build.ninja
	cmake --build $(BUILD) -j $(JOBS)

$(ASAN_BUILD)/build.ninja:
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKAVRO_SANITIZE=ON -DKAVRO_BENCH=OFF $(CMAKE_FLAGS)

build-asan: deps $(ASAN_BUILD)/build.ninja
	cmake --build $(ASAN_BUILD) -j $(JOBS)

test: build build-asan
	$(MAKE) --no-print-directory test-unit test-asan test-fuzz test-wine test-package

test-unit:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

test-asan:
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

test-fuzz:
	scripts/fuzz.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

test-wine:
	@if [ -x scripts/wine-tests.sh ]; then scripts/wine-tests.sh; else echo "wine tests: not set up"; fi

test-package: build
	@if [ -x scripts/package-test.sh ]; then scripts/package-test.sh $(BUILD); else echo "package test: not set up"; fi

demo: build
	scripts/demo.sh $(BUILD)

bench: build
	@if [ -x $(BUILD)/bench/kavro-bench ]; then $(BUILD)/bench/kavro-bench; else echo "benchmarks: not built"; fi

package: build
	cd $(BUILD) && cpack -G DEB

# The Windows installer, kavro-setup-<version>.exe, from a release cross build;
# signed when KAVRO_SIGN_CERT and KAVRO_SIGN_KEY name a certificate and its key
# (scripts/sign-win.sh), so it is made anew each time.
package-win: deps
	rm -f $(WIN_PACKAGE_BUILD)/kavro-setup-*.exe
	cmake -S . -B $(WIN_PACKAGE_BUILD) -G Ninja --toolchain cmake/mingw-w64.cmake \
		-DCMAKE_BUILD_TYPE=MinSizeRel -DKAVRO_APP=OFF -DKAVRO_BENCH=OFF -DKAVRO_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(WIN_PACKAGE_BUILD) -j $(JOBS) --target package-win
	@ls $(WIN_PACKAGE_BUILD)/kavro-setup-*.exe

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) build-win $(WIN_PACKAGE_BUILD)
