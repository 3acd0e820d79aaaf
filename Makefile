# The two commands of the README: `make run` and `make test`. Both install what is
# missing, configure and build first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

SOAK_MINUTES ?= 3

.PHONY: all deps configure build test run package bench screenshots soak format check-format clean \
        windows test-windows screenshots-windows

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=$(BUILD_TYPE)

build: configure
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

run: build
	bash scripts/run-demo.sh $(BUILD)

# The Debian package ketra-mail_<version>_amd64.deb in $(BUILD), built in Release.
# A tree that `make test BUILD_TYPE=Release` built is used as it is (CI does so);
# another build type is reconfigured, which compiles everything again.
package: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS) --target package

# Pictures of the windows for the README, taken under Xvfb on the demo's servers.
screenshots: build
	bash scripts/screenshots.sh $(BUILD) docs/screenshots

# The desktop program left running under Xvfb on the real servers behind a fault
# proxy, with files coming and going; SOAK_MINUTES long (needs root for the servers).
soak: build
	/usr/bin/python3 tests/soak/soak.py $(BUILD) --minutes $(SOAK_MINUTES)

# Benchmarks print their figures; they are built optimised in a build tree of their own.
bench: deps
	cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DKETRA_BUILD_BENCH=ON -DKETRA_BUILD_TESTS=OFF
	cmake --build build-bench -j $(JOBS)
	bash scripts/run-benchmarks.sh build-bench

# The Windows build, cross-compiled here: the programs, build-windows/dist/ and
# build-windows/setup.exe (scripts/windows/build.sh); its tests run under Wine.
WINDOWS_BUILD ?= build-windows

windows:
	bash scripts/windows/build.sh $(WINDOWS_BUILD)

test-windows: windows
	bash scripts/windows/test.sh $(WINDOWS_BUILD)

screenshots-windows: windows
	bash scripts/windows/screenshots.sh $(WINDOWS_BUILD) docs/screenshots/windows

format:
	bash tools/check-format.sh --fix

check-format:
	bash tools/check-format.sh

clean:
	rm -rf $(BUILD) $(WINDOWS_BUILD)
