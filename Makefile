# The two commands of the README: `make run` and `make test`. Both install what is
# missing, configure and build first.
BUILD ?= build
BUILD_TYPE ?= RelWithDebInfo
JOBS ?= $(shell nproc)

.PHONY: all deps configure build test run format check-format clean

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

format:
	bash tools/check-format.sh --fix

check-format:
	bash tools/check-format.sh

clean:
	rm -rf $(BUILD)
