# Front door. `make run` is the main job, `make test` runs every test,
# `make build` builds both targets without running anything.
JOBS ?= $(shell nproc)
NATIVE_PRESETS := native native-asan native-tsan

.PHONY: all deps build build-native build-regs32 build-windows build-windows64 run test test-i686 bench bench-native screenshot quality-picture dist clean

all: build

deps:
	@./scripts/install-deps.sh

build-native:
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

# The native build limited to the 32-bit register file: its timings stand for
# the 32-bit DLL's code generation (a column of `make bench`).
build-regs32:
	cmake --preset native-regs32 >/dev/null
	cmake --build --preset native-regs32 -j $(JOBS)

build-windows:
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

# The 64-bit Windows build is a test vehicle (Wine runs it on every x86-64
# machine); it leaves nothing in dist/.
build-windows64:
	cmake --preset windows64 >/dev/null
	cmake --build --preset windows64 -j $(JOBS)

build: build-native build-regs32 build-windows build-windows64

run: deps build-native
	./scripts/run-main-job.sh

test: deps
	./scripts/run-tests.sh

# The Wine tests only the 32-bit DLL can fail, on focused case lists: here
# where the kernel runs 32-bit programs, else in an emulated machine (built
# on first use, as root; scripts/wine-vm/README.md). Run it after any change
# to a kernel, a table builder, a compile flag, host/ or the settings window.
test-i686: deps
	./scripts/test-i686.sh

# The product's speed: every path through the native filterhost and through
# the Windows build that runs here under Wine (dist/ where the kernel runs
# 32-bit programs, else build-win64/), beside zimg, with the ratios, cold
# frames beside the memory floor and the targets (a few minutes).
# BASELINE=DIR prints another checkout's builds beside them.
bench: deps build
	./scripts/bench.py $(if $(BASELINE),--baseline $(BASELINE))

# The quick one: the native paths and zimg in one process, every size case.
bench-native: deps build-native
	./build/bin/resample_bench

screenshot: deps build-windows build-windows64
	./scripts/screenshot.sh docs/settings-window.png

# The README's quality picture: a crop of sincscale's result beside bilinear
# and bicubic (ImageMagick) of the same source, and the ringing figures.
quality-picture: deps build-native
	./scripts/quality-picture.sh docs/quality-crop.png

dist: deps build-windows
	./scripts/make-dist.sh

clean:
	rm -rf build build-regs32 build-asan build-tsan build-win build-win64 dist out
