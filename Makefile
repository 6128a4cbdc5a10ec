# The README's commands:
#   make test          the layering check, a quick developer build (no sanitizers) and
#                      every test, fuzz inputs replayed
#   make fuzz          the sanitizer build, then FUZZ_BUDGET seconds of fuzzing on all cores
#   make tsan          the application's tests, the engine's threaded ones and the window's start-up under ThreadSanitizer
#   CI=true make test  what CI runs: the CI_STEPS below in order, each timed
JOBS ?= $(shell nproc)
# The TSan step's application tests wait much of their time: two processes
# a core. The ctest runs stay at one entry a core: at two, the waits that poll
# took the cores (tests step on two cores 15:26 at one a core, 21:04 at two).
TSAN_APP_SHARDS ?= $(shell echo $$(( 2 * $(JOBS) )))
DEV_DIR ?= build/dev
# One clang build with AddressSanitizer and UndefinedBehaviorSanitizer serves
# the tests and the fuzz targets: the library compiles once.
SANITIZE_DIR ?= build/sanitize
SANITIZE_CONFIG = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUIRA_SANITIZE=ON -DQUIRA_FUZZ=ON \
  -DQUIRA_CHECK_BUILD=ON
# Seconds of wall time for all fuzz targets together, whatever the cores.
# CI's share is smaller, to keep its whole run on two cores within the
# hour; every run of the tests replays each target's saved inputs anyway.
ifeq ($(CI),true)
FUZZ_BUDGET ?= 240
else
FUZZ_BUDGET ?= 480
endif
TSAN_BUILD_DIR ?= build/tsan

# CI's steps, each a target `ci-<step>` of its own that `.ci/step` times.
# A new kind of check is a new step here and a new `ci-<step>` target.
CI_STEPS = layers configure ui build tests fuzz tsan

.PHONY: test layers build fuzz tsan bench render run programs install package clean $(addprefix ci-,$(CI_STEPS))

ifeq ($(CI),true)
test:
	@for step in $(CI_STEPS); do .ci/step $$step $(MAKE) --no-print-directory ci-$$step || exit 1; done
else
test: layers build
	cd $(DEV_DIR) && ctest --output-on-failure -j $(JOBS)
endif

# Includes run down the layers, the interface imports no circle: first, as
# it takes a second and needs no build.
layers:
	scripts/check-layers.sh

ci-layers: layers

build:
	cmake -S . -B $(DEV_DIR) -G Ninja -DQUIRA_SANITIZE=OFF
	cmake --build $(DEV_DIR) -j $(JOBS)

ci-configure:
	cmake -S . -B $(SANITIZE_DIR) -G Ninja $(SANITIZE_CONFIG)

# The web interface: npm ci and the Vite build.
ci-ui:
	cmake --build $(SANITIZE_DIR) -j $(JOBS) --target quira_ui

ci-build:
	cmake --build $(SANITIZE_DIR) -j $(JOBS)

# Every test but the fuzz runs: unit tests and the replay of every saved fuzz input.
ci-tests:
	cd $(SANITIZE_DIR) && { ctest --output-on-failure -j $(JOBS) -LE '^fuzz$$' || { $(CURDIR)/.ci/failures; exit 1; }; }

ci-fuzz:
	cd $(SANITIZE_DIR) && QUIRA_FUZZ_BUDGET=$(FUZZ_BUDGET) QUIRA_FUZZ_JOBS=$(JOBS) \
	  ctest --output-on-failure -j $(JOBS) -L '^fuzz$$' --timeout $$(( $(FUZZ_BUDGET) + 300 ))

fuzz:
	$(MAKE) --no-print-directory ci-configure ci-build ci-fuzz

# A folder of its own: ThreadSanitizer excludes the other sanitizers.
# Clang at -O1 with line tables, as the sanitizer build: the engine compiles
# again here, so it must compile quickly.
TSAN_FLAGS = -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DQUIRA_CHECK_BUILD=ON \
  -DCMAKE_C_FLAGS=-fsanitize=thread -DCMAKE_CXX_FLAGS=-fsanitize=thread \
  -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread \
  -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only" \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -gline-tables-only"
# The application's tests, the engine's tests that run threads, and the
# window's start-up (the program opening the file of its command line).
# The application's tests run as two processes per core and the window's as one, but
# for those that bind the sign-in's fixed port, which run alone after them. The fork test
# runs in a process of its own: the fork of its death test must find no
# threads of the other window tests' GDBus connections.
TSAN_PORT_TESTS = CloudKeyring.*
TSAN_FORK_TEST = ShellWindow.AFailingSetUpStepStopsTheProgramWithItsText
TSAN_ENGINE_FILTER = BandedRender.*:TextDraw.TwoPagesRenderAtOnceFromTwoThreads:DeferredDecoding.Threads*:\
DeferredMembers.Threads*:CompressedForm.ConcurrentSavesEncodeOnce:DeferredImage.ThreadsDrawing*:\
ProcessCaches.ConcurrentLookupsAgree:CompositeFont.RecordsBuiltOnSeveralThreadsAgree:PageTextTest.*
TSAN_RUN = QUIRA_SOURCE_DIR=$(CURDIR) \
  TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/desktop/app/tests/tsan.supp"
ci-tsan:
	cmake -S . -B $(TSAN_BUILD_DIR) -G Ninja -DQUIRA_SANITIZE=OFF $(TSAN_FLAGS)
	cmake --build $(TSAN_BUILD_DIR) -j $(JOBS) --target quira_app_tests quira_threaded_tests quira_shell_tests
	$(TSAN_RUN) .ci/shards $(TSAN_APP_SHARDS) $(TSAN_BUILD_DIR)/desktop/app/quira_app_tests \
	  --gtest_filter='-*RealEngine*:$(TSAN_PORT_TESTS)'
	$(TSAN_RUN) $(TSAN_BUILD_DIR)/desktop/app/quira_app_tests --gtest_filter='$(TSAN_PORT_TESTS)'
	$(TSAN_RUN) $(TSAN_BUILD_DIR)/core/tests/quira_threaded_tests --gtest_filter='$(TSAN_ENGINE_FILTER)'
	$(TSAN_RUN) .ci/shards $(JOBS) $(TSAN_BUILD_DIR)/desktop/app/src/shell/quira_shell_tests \
	  --gtest_filter='InterfaceWindow.*:ShellWindow.*:-$(TSAN_FORK_TEST)'
	$(TSAN_RUN) $(TSAN_BUILD_DIR)/desktop/app/src/shell/quira_shell_tests --gtest_filter='$(TSAN_FORK_TEST)'

tsan: ci-tsan

bench:
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DQUIRA_BUILD_BENCH=ON
	cmake --build build/release -j $(JOBS) --target quira_bench quira_app_bench
	build/release/core/bench/quira_bench
	build/release/desktop/app/bench/quira_app_bench
	build/release/desktop/app/bench/large_edit
	build/release/desktop/app/bench/window_bench build/release/desktop/app/src/shell/velora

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
	cmake -S . -B $(DEV_DIR) -G Ninja -DQUIRA_SANITIZE=OFF
	cmake --build $(DEV_DIR) -j $(JOBS) --target velora
	$(DEV_DIR)/desktop/app/src/shell/velora $(if $(FILE),"$(FILE)")

# The installed program, its desktop entry, metainfo and icons, from the
# developer build (optimised; stripped as they are installed):
# `make install PREFIX=~/.local` (PREFIX is /usr/local when not given), and
# their Debian package, build/dev/velora-desktop_<version>_<arch>.deb.
PREFIX ?= /usr/local
programs:
	cmake -S . -B $(DEV_DIR) -G Ninja -DQUIRA_SANITIZE=OFF
	cmake --build $(DEV_DIR) -j $(JOBS) --target velora velora-ipc quira_icons

install: programs
	cmake --install $(DEV_DIR) --prefix "$(PREFIX)" --strip

package: programs
	cd $(DEV_DIR) && cpack -G DEB

clean:
	rm -rf build
