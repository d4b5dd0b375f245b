# Short entry points; CMake does the work.
JOBS ?= $(shell nproc)
BUILD ?= build
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
PREFIX ?= /usr/local
FUZZ_BUILD ?= build-fuzz
FUZZ_SECONDS ?= 60
FUZZ_CXX ?= clang++-14
STRESS_DIR ?= /tmp

.PHONY: all build test test-plain test-asan tsan format-check lint bench bench-full fuzz stress install uninstall \
  format clean demo install-deps

all: build

build:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALKIT_WERROR=ON
	cmake --build $(BUILD) -j $(JOBS)

# The whole suite, then the whole suite again under ASan and UBSan.
test: test-plain test-asan

test-plain: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

test-asan:
	cmake -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DALKIT_SANITIZE=ON -DALKIT_WERROR=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	cd $(ASAN_BUILD) && ctest --output-on-failure -j $(JOBS)

# The tests that run threads (writers, parse-ahead, every threaded program and the pinned
# threaded runs) under ThreadSanitizer. Not part of test.
TSAN_TESTS ?= Threads|WriteBehind|ParseAhead|Golden
tsan:
	cmake -S . -B $(TSAN_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DALKIT_TSAN=ON -DALKIT_WERROR=ON -DALKIT_BENCHMARKS=OFF
	cmake --build $(TSAN_BUILD) -j $(JOBS)
	cd $(TSAN_BUILD) && TSAN_OPTIONS=halt_on_error=1:exitcode=66 ctest --output-on-failure -j $(JOBS) -R '$(TSAN_TESTS)'

# The benchmark suite: programs against the machine's floor and awk/sed/python peers (see
# bench/run.py; data goes to $$ALKIT_BENCH_DIR, by default /tmp/alkit-bench). Not part of test.
bench: build
	python3 bench/run.py --bin $(BUILD)/bin

# One full-resolution Fashion-MNIST seed with every method on one core: time, fits and capped
# fits per method (bench/full_seed.py; minutes to an hour). Not part of test.
bench-full: build
	/usr/bin/python3 bench/full_seed.py --bin $(BUILD)/bin

# Every fuzz target for FUZZ_SECONDS, in parallel (needs clang-14 and libclang-rt-14-dev).
fuzz:
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=$(FUZZ_CXX) \
	  -DALKIT_FUZZ=ON -DALKIT_WERROR=ON -DALKIT_TESTS=OFF -DALKIT_BENCHMARKS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	tests/fuzz/run $(FUZZ_BUILD) $(FUZZ_SECONDS)

# Scale tests (a dataset past 4 GiB, 100 MB lines, counts past 2^31); needs 18 GiB free in
# STRESS_DIR and a few minutes. Not part of make test.
stress: build
	python3 tests/stress/stress.py $(BUILD)/bin $(STRESS_DIR)

# The Debian packages the build, the tests, the kit and its datasets need (apt-get as root;
# otherwise it prints the one command to run).
install-deps:
	bash .ci/install-deps

# A whole experiment on a dataset that scikit-learn ships: progress, a table and a plot.
demo:
	bash experiment/demo

# The programs, the kit and the man pages under DESTDIR/PREFIX; CMake lists what it wrote in
# $(BUILD)/install_manifest.txt, which uninstall reads.
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"

# What the last install wrote, under the same DESTDIR.
uninstall:
	DESTDIR="$(DESTDIR)" cmake --build $(BUILD) --target uninstall

format:
	clang-format -i $$(git ls-files '*.cpp' '*.hpp')

# Fails when a C++ source differs from what make format would make of it.
format-check:
	clang-format --dry-run --Werror $$(git ls-files '*.cpp' '*.hpp')

# Fails when pyflakes finds an unused name, an undefined one or the like in the Python sources.
lint:
	pyflakes3 $$(git ls-files '*.py')

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(TSAN_BUILD) $(FUZZ_BUILD)
