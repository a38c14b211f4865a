# Quillon's two entry points: `make run` and `make test`. Both install what is
# missing first, so each works alone on a fresh Debian 12 machine.
.PHONY: run test build lint format bootstrap unit unit-asan ui-test e2e package package-test fuzz fuzz-short bench sounds clean

JOBS ?= $(shell nproc)
MAKEFLAGS += --no-print-directory

bootstrap:
	@scripts/bootstrap

build: bootstrap
	@cmake --preset debug >/dev/null
	@cmake --build --preset debug -j $(JOBS)

run: build
	@scripts/run

test: build
	@$(MAKE) --no-print-directory unit ui-test unit-asan e2e package-test fuzz-short

lint: bootstrap
	@scripts/lint

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i

unit:
	@ctest --preset debug -j $(JOBS)

ui-test:
	@cd ui && npx vitest run

unit-asan:
	@cmake --preset asan >/dev/null
	@cmake --build --preset asan -j $(JOBS)
	@ASAN_OPTIONS=detect_leaks=1 ctest --preset asan -j $(JOBS)

e2e:
	@tests/e2e/run

# The two Debian packages from a release build, in build-release/packages.
package: bootstrap
	@cmake --preset release >/dev/null
	@cmake --build --preset release -j $(JOBS)
	@cd build-release && cpack -B packages >/dev/null && ls -1 packages/*.deb

# The packages of the test build: checked, unpacked into a scratch root and started from there.
package-test:
	@tests/package/run build

# A short budget per target inside `make test`; `make fuzz` runs each for longer.
fuzz-short:
	@tests/fuzz/run 30

fuzz:
	@tests/fuzz/run 600

bench: build
	@bench/run

sounds:
	@scripts/make-sounds

clean:
	rm -rf build build-asan build-release build-dev ui/dist
