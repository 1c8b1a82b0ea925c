# The two commands of the README: `make run` and `make test`. Both install what is missing first.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
# Paths below the source root reach ccache as relative ones, so a fresh clone in another folder
# (as CI makes) reuses the objects an earlier clone compiled.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1

.PHONY: deps configure build run test test-asan test-tsan test-sanitizers bench ci clean

deps:
	./scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD)/release -G Ninja -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: configure
	cmake --build $(BUILD)/release -j $(JOBS)

run: build
	@if [ -x $(BUILD)/release/app/kova-dj ]; then \
	  $(BUILD)/release/app/kova-dj; \
	else \
	  echo "KOVA DJ has no application window yet: the core libraries are built, run 'make test'."; \
	fi

# A test calls its own work hung after a hang limit (two minutes, times KOVA_TEST_HANG_SCALE) and
# fails with its own message; the command's limit only ends a test that never returns. It is
# counted in the same limits, and many of them: the heaviest library tests take a minute and more
# of CPU, and a machine shared with other work (a dozen busy loops on two cores) stretches that
# past ten minutes without anything being wrong.
HANG_SCALE := $(shell awk 'BEGIN { s = ENVIRON["KOVA_TEST_HANG_SCALE"] + 0; print (s >= 1 ? s : 1) }')
hang_limits = $(shell awk 'BEGIN { printf "%d", $(1) * 120 * $(HANG_SCALE) }')

test: build
	ctest --test-dir $(BUILD)/release -j $(JOBS) --output-on-failure --timeout $(call hang_limits,15)

# Core tests under AddressSanitizer and UndefinedBehaviorSanitizer, and one interface test: Claude
# Studio's screen destroyed while its request is in flight. One tree builds the core libraries once
# for both; of the application it builds only what that test links.
# A sanitized test may wait longer than a release one before it calls its work hung (the hostile
# files' watchdog waits eight hang limits for the slower allocator): the command's limit stays well
# above that wait, so a hang ends with the test's own message rather than as a Timeout.
# The allocator keeps the memory tests free instead of handing it back to the system every few
# seconds: handing it back and faulting it in again took a third of the library tests' time. It
# changes no check.
test-asan: deps
	cmake -S . -B $(BUILD)/asan -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DKOVA_SANITIZE=ON \
	  -DKOVA_BUILD_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)/asan -j $(JOBS) --target kova_core_tests test_app_ClaudeStudioLifetimeTests
	ASAN_OPTIONS=detect_leaks=1:allocator_release_to_os_interval_ms=-1 UBSAN_OPTIONS=print_stacktrace=1 \
	  ctest --test-dir $(BUILD)/asan -j $(JOBS) --output-on-failure --timeout $(call hang_limits,30)

# The lock-free and threaded tests under ThreadSanitizer.
test-tsan: deps
	cmake -S . -B $(BUILD)/tsan -G Ninja -DCMAKE_BUILD_TYPE=Sanitize -DKOVA_TSAN=ON \
	  -DKOVA_BUILD_BENCH=OFF -DKOVA_BUILD_APP=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD)/tsan -j $(JOBS) --target kova_tsan_tests
	TSAN_OPTIONS=halt_on_error=1 \
	  ctest --test-dir $(BUILD)/tsan -j $(JOBS) --output-on-failure --timeout $(call hang_limits,30)

test-sanitizers: test-asan test-tsan

# The application's benchmarks draw OpenGL waveforms: they run on a private X server.
bench: build
	@for b in $(BUILD)/release/bench/*/bench_*; do echo "== $$b"; \
	  case $$b in */bench_app) cmake/run-under-xvfb.sh $$b;; *) $$b;; esac; done

ci: test test-sanitizers

clean:
	rm -rf $(BUILD)
