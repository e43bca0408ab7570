# Thin entry points. Everything real lives in CMake (the superbuild) and in the scripts.
JOBS ?= $(shell nproc)
PY := /usr/bin/python3
CTEST_FLAGS := --output-on-failure -j $(JOBS)

.PHONY: all deps build test unit demo bench fuzz clean format

all: build

deps:
	bash scripts/deps.sh

build:
	cmake -S . -B build/super -G Ninja -Wno-dev
	cmake --build build/super

# Every tier: unit tests under ASan + UBSan, the fuzz smoke runs, the QEMU/Wine end-to-end runs.
test: deps build
	ctest --test-dir build/asan $(CTEST_FLAGS)

# The unit tests alone (quick, for development).
unit: build
	ctest --test-dir build/asan $(CTEST_FLAGS) -L unit

demo: deps build
	$(PY) scripts/demo.py

bench: build
	$(PY) scripts/bench.py

# Each target for PELORA_FUZZ_SECONDS (default 10 minutes); new inputs are merged into the
# corpus in the build tree, and every target's input count and coverage are printed at the end.
fuzz: build
	PELORA_FUZZ_SECONDS=$${PELORA_FUZZ_SECONDS:-600} ctest --test-dir build/asan $(CTEST_FLAGS) -L fuzz; \
	status=$$?; grep -h " inputs in " build/asan/Testing/Temporary/LastTest.log; exit $$status

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf build
