# The README's entry points. Each first installs the Debian packages its purpose needs
# (scripts/install-deps GROUP...).
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja
PORT ?= 8820
PREFIX ?= $(HOME)/.local

# Seconds each fuzz target runs under `make fuzz`.
FUZZ_SECONDS ?= 60

.PHONY: all deps build build-asan build-fuzz build-release-werror test serve install bench fuzz clean

all: build

# Every group: building and serving, the tests, the benchmarks.
deps:
	@scripts/install-deps serve test bench

build:
	@scripts/install-deps serve
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build/release -j $(JOBS)

build-asan:
	@scripts/install-deps serve test
	cmake -S . -B build/asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON -DVISTREL_WERROR=ON
	cmake --build build/asan -j $(JOBS)

# The libFuzzer targets, built with clang in a directory of their own.
build-fuzz:
	@scripts/install-deps serve test
	cmake -S . -B build/fuzz $(CMAKE_FLAGS) -DCMAKE_CXX_COMPILER=clang++ -DVISTREL_FUZZ=ON -DBUILD_TESTING=OFF
	cmake --build build/fuzz -j $(JOBS) --target fuzz_targets

# The release build with warnings as errors. It shares build/release with `make build`, so
# `make serve` afterwards reuses it (and keeps the setting).
build-release-werror:
	@scripts/install-deps serve
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DVISTREL_WERROR=ON
	cmake --build build/release -j $(JOBS)

# A release build that must compile without warnings, unit and integration tests under
# AddressSanitizer and UndefinedBehaviorSanitizer, the integration tests and the README again
# against the release executable (what ships), then every fuzz target once over its stored
# corpus.
test: build-release-werror build-asan build-fuzz
	cd build/asan && ctest --output-on-failure -j $(JOBS)
	cd build/asan && VISTREL_BINARY=$(CURDIR)/build/release/kevo-vistrel \
	  ctest --output-on-failure -j $(JOBS) -L 'integration|readme'
	cd build/fuzz && ctest --output-on-failure -j $(JOBS)

# Each fuzz target for FUZZ_SECONDS, starting from its stored corpus.
fuzz: build-fuzz
	tests/fuzz/run build/fuzz $(FUZZ_SECONDS)

serve: build
	build/release/kevo-vistrel serve --port $(PORT)

# Puts kevo-vistrel in $(PREFIX)/bin; `kevo-vistrel install` then links `vistrel` beside it.
install: build
	install -D -m 0755 build/release/kevo-vistrel $(PREFIX)/bin/kevo-vistrel
	@case ":$$PATH:" in *":$(PREFIX)/bin:"*) ;; \
	  *) echo "Note: $(PREFIX)/bin is not on PATH; add it (for example in ~/.profile)." ;; esac

bench:
	@scripts/install-deps serve bench
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DVISTREL_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build/bench -j $(JOBS)
	bench/run build/bench

clean:
	rm -rf build
