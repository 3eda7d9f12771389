# The two commands of the README: `make run` and `make test` (plus `make bench`).
BUILD ?= build
JOBS ?= $(shell nproc)
# No accessibility bus for the windows the tests open: it would outlive them.
export NO_AT_BRIDGE := 1
export GTK_A11Y := none

.PHONY: all deps configure build test test-core test-ui test-e2e run bench package clean

all: build

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

build: configure
	ninja -C $(BUILD)

test: build
	$(MAKE) --no-print-directory test-core test-ui test-e2e

test-core:
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) --timeout 600

test-ui:
	@if [ -f tests/ui/run.sh ]; then bash tests/ui/run.sh $(BUILD); fi

test-e2e:
	@if [ -f tests/e2e/run.sh ]; then bash tests/e2e/run.sh $(BUILD); fi

run: build
	$(BUILD)/bin/tessarivolta

# The program's archive (program, desktop entry, icons): the package an update installs.
package: build
	bash scripts/package.sh $(BUILD)

bench: build
	bash bench/run.sh $(BUILD)

clean:
	rm -rf $(BUILD)
