# Every target installs what it needs first, so each works on a fresh machine.
JOBS ?= 2

.PHONY: deps test desktops run package bench fuzz clean

deps:
	bash scripts/install-deps

# Debug build under AddressSanitizer and UndefinedBehaviorSanitizer, every
# test, the unit and widget tests once more pinned to one core, the format
# and the lint; the core's tests under ThreadSanitizer; then the optimised program and tool, whose
# warnings only the optimiser finds, so that `make run` cannot break unseen.
test: deps
	cmake --preset debug
	cmake --build --preset debug -j$(JOBS)
	ctest --preset debug -j$(JOBS)
	taskset -c 0 ctest --preset pinned -j$(JOBS)
	JOBS=$(JOBS) bash scripts/check-code build/debug
	cmake --preset tsan
	cmake --build --preset tsan -j$(JOBS)
	ctest --preset tsan -j$(JOBS)
	cmake --preset release
	cmake --build --preset release -j$(JOBS) --target pixolet pixolet-encode

# The Wayland end-to-end test on KWin and mutter too, whose packages make
# test does without (it runs sway and weston).
desktops:
	bash scripts/install-deps --desktops
	cmake --preset debug
	cmake --build --preset debug -j$(JOBS) --target pixolet_wayland_tests
	ctest --preset desktops

# Only the program: the benchmarks and the encode tool wait for make bench.
run: deps
	cmake --preset release
	cmake --build --preset release -j$(JOBS) --target pixolet
	@echo "make run: Pixolet saves the picture on the clipboard; with none, it shows its splash and ends."
	build/release/app/pixolet

# The Debian package for this release, into build/ (pixolet_VERSION-1~debNN_amd64.deb).
package: deps
	cmake --preset package
	cmake --build --preset package -j$(JOBS)

bench: deps
	cmake --preset release
	cmake --build --preset release -j$(JOBS)
	bash bench/run

# Each fuzz target under libFuzzer for FUZZ_SECONDS (clang, with the
# sanitizers). make test only replays their checked-in inputs.
FUZZ_SECONDS ?= 60
fuzz: deps
	cmake --preset fuzz
	cmake --build --preset fuzz -j$(JOBS)
	bash tests/fuzz/run $(FUZZ_SECONDS)

clean:
	rm -rf build
