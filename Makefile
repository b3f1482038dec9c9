# The two commands of the README: `make run` and `make test`. Each installs what is missing first.
# One job per core, but no more than one per 2 GB of available memory: a translation unit that pulls in
# Beast with SSL needs about that much.
MEM_JOBS := $(shell awk '/^MemAvailable:/ { j = int($$2 / 2097152); print (j < 1 ? 1 : j) }' /proc/meminfo)
JOBS ?= $(shell n=$$(nproc); m=$(or $(MEM_JOBS),1); echo $$(( n < m ? n : m )))
# Tests spend much of their time waiting (on sockets, timers, the audio server, windows), so two run per
# build job: on two cores that takes the suite from about eleven minutes to eight. The tests hold at that
# load (docs/building.md, "Tests on a busy machine"); none needs the 2 GB a build job is counted.
TEST_JOBS ?= $(shell echo $$(( 2 * $(JOBS) )))
RELEASE_DIR := build/release
TEST_DIR := build/test
TSAN_DIR := build/tsan

.PHONY: run test setup setup-run configure-release build-release build-test bench tsan format format-check \
	clean

# Everything, the speech server included: the tests run against it.
setup:
	@OV_SETUP_JOBS=$(JOBS) bash scripts/setup.sh

# The station runs without transcription when the speech server cannot be built.
setup-run:
	@OV_SETUP_JOBS=$(JOBS) bash scripts/setup.sh --speech-server=optional

configure-release: setup-run
	cmake -S . -B $(RELEASE_DIR) -DCMAKE_BUILD_TYPE=Release -DOV_BUILD_TESTS=OFF -DOV_BUILD_BENCHMARKS=ON

# The station alone: a first start waits for nothing else.
build-release: configure-release
	cmake --build $(RELEASE_DIR) -j $(JOBS) --target orvanta

run: build-release
	./$(RELEASE_DIR)/Sources/OrvantaMac/orvanta

# Every include of Sources/ goes down (docs/building.md, "Layout"); needs nothing built, only Python, which the
# set-up installs (the speech server is not needed, so a machine that cannot build it still runs the check).
.PHONY: check-includes
check-includes: setup-run
	@python3 scripts/check-includes.py

# Line tables only (-g1): the sanitizers' reports keep their files, lines and functions, and the build takes a
# third less time than with full debugging information. -Og: under the sanitizers it compiles about a third
# faster than -O1 (no slower than -O0), and the code under test still runs optimised. A warning (-Wall
# -Wextra) fails the build. The benchmark programs are built here too, so that they compile, warnings
# included, with the rest (`make bench` runs them, from the release build).
build-test: setup
	cmake -S . -B $(TEST_DIR) -DCMAKE_BUILD_TYPE=Debug -DOV_SANITIZE=ON -DOV_WERROR=ON \
		-DOV_BUILD_BENCHMARKS=ON -DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1"
	cmake --build $(TEST_DIR) -j $(JOBS)

test: build-test
	cd $(TEST_DIR) && ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 \
		UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
		ctest --output-on-failure -j $(TEST_JOBS)

# Each file that the test build compiles in a unity batch, compiled again on its own (front end only), so that
# a file that builds only because the file before it in its batch included what it uses fails here
# (scripts/check-standalone.py; .ci/run runs it after make test).
.PHONY: check-alone
check-alone: build-test
	@python3 scripts/check-standalone.py $(TEST_DIR) --jobs $(JOBS)

bench: configure-release
	cmake --build $(RELEASE_DIR) -j $(JOBS)
	@for b in $(RELEASE_DIR)/Benchmarks/*/bench_*; do [ -x "$$b" ] && echo "== $$b" && "$$b"; done

# The race check, which .ci/run runs after make test: the suites of the parts where threads meet
# (Tests/tsan.cmake lists them) under ThreadSanitizer, with only their test programs built. What it does not
# report, and why, is in Tests/tsan-suppressions.txt.
tsan: setup
	cmake -S . -B $(TSAN_DIR) -DCMAKE_BUILD_TYPE=Debug -DOV_TSAN=ON -DOV_BUILD_BENCHMARKS=OFF \
		-DCMAKE_CXX_FLAGS_DEBUG="-Og -g1" -DCMAKE_C_FLAGS_DEBUG="-Og -g1"
	cmake --build $(TSAN_DIR) -j $(JOBS) --target ov_tsan_tests
	cd $(TSAN_DIR) && ctest --output-on-failure -L tsan -j $(TEST_JOBS)

# The code that clang-format keeps: the C and C++ files of Sources/, Tests/ and Benchmarks/ by the suffixes the
# include check reads (scripts/check-includes.py lists them: one list of suffixes for both). `make format`
# rewrites it, `make format-check` (run by .ci/run) changes nothing and fails naming each file and line that is
# not formatted. pipefail: a list that cannot be made fails the target rather than formatting nothing.
FORMAT_FILES := python3 scripts/check-includes.py --print-files Sources Tests Benchmarks
format format-check: SHELL := /bin/bash
format format-check: .SHELLFLAGS := -o pipefail -c

format: setup-run
	$(FORMAT_FILES) | xargs -0 -r clang-format -i

format-check: setup-run
	$(FORMAT_FILES) | xargs -0 -r -n 64 -P $(JOBS) clang-format --dry-run --Werror

clean:
	rm -rf build
