# Front door. `make run` is the main job, `make test` runs every test,
# `make build` builds both targets without running anything.
JOBS ?= $(shell nproc)
NATIVE_PRESETS := native native-asan native-tsan

.PHONY: all deps build build-native build-windows run test bench screenshot dist clean

all: build

deps:
	@./scripts/install-deps.sh

build-native:
	cmake --preset native >/dev/null
	cmake --build --preset native -j $(JOBS)

build-windows:
	cmake --preset windows >/dev/null
	cmake --build --preset windows -j $(JOBS)

build: build-native build-windows

run: deps build-native
	./scripts/run-main-job.sh

test: deps
	./scripts/run-tests.sh

bench: deps build-native
	./build/bin/resample_bench

screenshot: deps build-windows
	./scripts/screenshot.sh docs/settings-window.png

dist: deps build-windows
	./scripts/make-dist.sh

clean:
	rm -rf build build-asan build-tsan build-win dist out
