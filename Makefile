# The ways in: `make run ARGS=status` and `make test` set up a fresh machine and build first.
JOBS ?= $(shell nproc 2>/dev/null || sysctl -n hw.ncpu 2>/dev/null || echo 4)
BUILD ?= build
CMAKE_FLAGS ?=
ARGS ?=

.PHONY: deps configure build run test sanitize tsan bench fuzz clean

deps:
	scripts/install-deps

configure: deps
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

run: build
	./$(BUILD)/zentu $(ARGS)

test: build
	ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure

# The tests again under AddressSanitizer and UndefinedBehaviorSanitizer.
sanitize:
	$(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DZENTU_SANITIZE=address,undefined -DZENTU_BUILD_BENCH=OFF $(CMAKE_FLAGS)"

# The threaded parts (watcher, queue, upload loop, daemon, catch-up) under ThreadSanitizer.
TSAN_TESTS ?= LogWatcher|Notifier|SyncQueue|SyncService|DaemonRunner|CatchUp|Folders|LogParserBuffers|ThreadPool
tsan:
	$(MAKE) build BUILD=build-tsan CMAKE_FLAGS="-DZENTU_SANITIZE=thread -DZENTU_BUILD_BENCH=OFF $(CMAKE_FLAGS)"
	ctest --test-dir build-tsan -j $(JOBS) --output-on-failure -R '$(TSAN_TESTS)'

bench: build
	bench/run-all $(BUILD)

# The libFuzzer harnesses, built with clang in their own folder, each run for FUZZ_SECONDS.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B build-fuzz -DZENTU_BUILD_FUZZ=ON -DZENTU_BUILD_TESTS=OFF -DZENTU_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-fuzz -j $(JOBS)
	fuzz/run build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build build-asan build-tsan build-fuzz
