# The README's commands. `make test` configures, builds and runs every test;
# with CI=true it builds with AddressSanitizer and UndefinedBehaviorSanitizer
# and then runs `make fuzz`: every libFuzzer target for FUZZ_SECONDS each,
# built with clang in a folder of its own, and `make tsan`: the desktop
# application's tests under ThreadSanitizer, in a folder of its own.
JOBS ?= $(shell nproc)
ifeq ($(CI),true)
  SANITIZE ?= ON
else
  SANITIZE ?= OFF
endif
BUILD_DIR ?= build/$(if $(filter ON,$(SANITIZE)),sanitize,dev)
FUZZ_BUILD_DIR ?= $(BUILD_DIR)-fuzz
FUZZ_SECONDS ?= 30

TSAN_BUILD_DIR ?= build/tsan

.PHONY: test build bench fuzz tsan render run clean

build:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DQUIRA_SANITIZE=$(SANITIZE)
	cmake --build $(BUILD_DIR) -j $(JOBS)

test: build
	cd $(BUILD_DIR) && ctest --output-on-failure -j $(JOBS)
ifeq ($(CI),true)
	$(MAKE) fuzz
	$(MAKE) tsan
endif

fuzz:
	cmake -S . -B $(FUZZ_BUILD_DIR) -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
	  -DQUIRA_SANITIZE=OFF -DQUIRA_FUZZ=ON
	cmake --build $(FUZZ_BUILD_DIR) -j $(JOBS)
	cd $(FUZZ_BUILD_DIR) && QUIRA_FUZZ_SECONDS=$(FUZZ_SECONDS) ctest --output-on-failure -j $(JOBS) -L '^fuzz$$'

tsan:
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DQUIRA_SANITIZE=OFF \
	  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
	  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target quira_app_tests
	QUIRA_SOURCE_DIR=$(CURDIR) TSAN_OPTIONS=halt_on_error=1 $(TSAN_BUILD_DIR)/desktop/app/quira_app_tests

bench:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIRA_BUILD_BENCH=ON
	cmake --build build/release -j $(JOBS) --target quira_bench quira_app_bench
	build/release/core/bench/quira_bench
	build/release/desktop/app/bench/quira_app_bench

# One page of a PDF to PNG as the page view renders it:
#   make render FILE=in.pdf PAGE=1 DPI=150 OUT=page.png
PAGE ?= 1
DPI ?= 150
OUT ?= page.png
render:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIRA_BUILD_BENCH=ON
	cmake --build build/release -j $(JOBS) --target render_page
	build/release/core/bench/render_page "$(FILE)" $(PAGE) $(DPI) "$(OUT)"

# The desktop program in its window; FILE= names a PDF to open at start.
#   make run FILE=in.pdf
run:
	cmake -S . -B $(BUILD_DIR) -G Ninja -DQUIRA_SANITIZE=$(SANITIZE)
	cmake --build $(BUILD_DIR) -j $(JOBS) --target velora
	$(BUILD_DIR)/desktop/app/src/shell/velora $(if $(FILE),"$(FILE)")

clean:
	rm -rf build
