# The README's commands. `make test` configures, builds and runs every test;
# with CI=true it builds with AddressSanitizer and UndefinedBehaviorSanitizer.
JOBS ?= $(shell nproc)
ifeq ($(CI),true)
  SANITIZE ?= ON
else
  SANITIZE ?= OFF
endif
BUILD_DIR ?= build/$(if $(filter ON,$(SANITIZE)),sanitize,dev)

.PHONY: test build bench clean

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DQUIRA_SANITIZE=$(SANITIZE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)

bench:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIRA_BUILD_BENCH=ON
	cmake --build build/release -j $(JOBS) --target quira_bench
	build/release/core/bench/quira_bench

clean:
	rm -rf build
