# The README's entry points. Each first installs the Debian packages its purpose needs
# (scripts/install-deps GROUP...).
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja
PORT ?= 8820
PREFIX ?= $(HOME)/.local

.PHONY: all deps build build-asan test serve install bench clean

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

# Unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build-asan
	cd build/asan && ctest --output-on-failure -j $(JOBS)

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
