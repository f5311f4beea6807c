# The README's entry points. Each installs what is missing first.
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -G Ninja
PORT ?= 8820

.PHONY: all deps build build-asan test serve bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	cmake -S . -B build/release $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF
	cmake --build build/release -j $(JOBS)

build-asan: deps
	cmake -S . -B build/asan $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Debug -DVISTREL_SANITIZE=ON -DVISTREL_WERROR=ON
	cmake --build build/asan -j $(JOBS)

# Unit and integration tests under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build-asan
	cd build/asan && ctest --output-on-failure -j $(JOBS)

serve: build
	build/release/kevo-vistrel serve --port $(PORT)

bench: deps
	cmake -S . -B build/bench $(CMAKE_FLAGS) -DCMAKE_BUILD_TYPE=Release -DVISTREL_BENCH=ON -DBUILD_TESTING=OFF
	cmake --build build/bench -j $(JOBS)
	bench/run build/bench

clean:
	rm -rf build
