# The two commands of the README: `make run` and `make test` (plus `make bench`).
BUILD ?= build
JOBS ?= $(shell nproc)
# No accessibility bus for the windows the tests and benchmarks open: it would outlive them. NO_AT_BRIDGE
# keeps GTK's own bridge unloaded and GTK_A11Y=none is GTK 4's switch; neither stops WebKit, which asks the
# session bus for the accessibility bus itself unless WEBKIT_A11Y_BUS_ADDRESS is set. The window of `make run`
# keeps its accessibility: scripts/run.sh gives it a session bus of its own when the desktop has none.
test test-core test-ui test-e2e bench: export NO_AT_BRIDGE := 1
test test-core test-ui test-e2e bench: export GTK_A11Y := none

.PHONY: all deps deps-program configure configure-program build build-program test test-core test-ui test-e2e \
	run bench package clean

all: build

# Everything: the program's packages and the tests' and benchmarks' extra ones.
deps:
	bash scripts/install-deps.sh

# What the program needs to build and run, and nothing for its tests.
deps-program:
	bash scripts/install-deps.sh --program

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSA_BUILD_TESTS=ON

# A build folder configured before is kept as it is (with or without its tests); a new one leaves the tests
# out, whose packages `make run` does not install.
configure-program: deps-program
	@if [ ! -f $(BUILD)/CMakeCache.txt ]; then \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTESSA_BUILD_TESTS=OFF; fi

build: configure
	ninja -C $(BUILD)

# The program alone: the window and its core, no test suite or test tool.
build-program: configure-program
	ninja -C $(BUILD) tessarivolta

test: build
	$(MAKE) --no-print-directory test-core test-ui test-e2e

test-core:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

test-ui:
	@if [ -f tests/ui/run.sh ]; then bash tests/ui/run.sh $(BUILD); fi

test-e2e:
	@if [ -f tests/e2e/run.sh ]; then bash tests/e2e/run.sh $(BUILD); fi

run: build-program
	bash scripts/run.sh $(BUILD)

# The program's archive (program, desktop entry, icons): the package an update installs.
package: build
	bash scripts/package.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
