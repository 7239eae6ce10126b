# The two commands of the README: `make run` and `make test`. Each sets up a fresh
# Debian machine when needed, builds, and then runs the program or the whole suite.
# Every step prints one line (and a build its progress) and keeps its whole output in
# $(BUILD)/logs/<step>.log; a failed step names its log and shows why.
BUILD ?= build
JOBS ?= $(shell nproc)
LOGS := $(BUILD)/logs
STEP := bash scripts/step

.PHONY: all setup configure build build-run builds fuzzers tsan house run install test clean

all: build

setup:
	@$(STEP) setup $(LOGS)/setup.log --show 'setup: ' -- env JOBS=$(JOBS) bash scripts/setup

$(BUILD)/build.ninja: CMakeLists.txt
	@$(STEP) configure $(LOGS)/configure.log -- cmake -S . -B $(BUILD) -G Ninja

configure: setup
	@$(MAKE) -s --no-print-directory $(BUILD)/build.ninja

# Everything: the programs, the helpers, the tests and the benches.
build: configure
	@$(STEP) build $(LOGS)/build.log --ninja -- cmake --build $(BUILD) -j $(JOBS) --target all benches

# What `make run` runs: the program, with the demo's texts and recording inside it.
build-run: configure
	@$(STEP) build $(LOGS)/build-run.log --ninja -- cmake --build $(BUILD) -j $(JOBS) --target pellum

# The clang-19 sanitizer build of the fuzz targets, which the fuzz.run tests run; it
# does nothing when clang-19 is not installed.
fuzzers: configure
	@if grep -q '^ORVANE_FUZZ:BOOL=ON$$' $(BUILD)/CMakeCache.txt; then \
	  $(STEP) fuzzers $(LOGS)/fuzzers.log --ninja -- env JOBS=$(JOBS) cmake --build $(BUILD) --target fuzzers; \
	fi

# The ThreadSanitizer build of the live transcript's test programs, which the tsan tests
# run.
tsan: configure
	@$(STEP) tsan $(LOGS)/tsan.log --ninja -- env JOBS=$(JOBS) cmake --build $(BUILD) --target tsan

# What the suite needs: everything, and the two sanitizer builds beside it (each its own
# folder and compiler), which take the cores the main build leaves idle; the benches
# once the main build is done.
builds: configure
	@bash scripts/builds $(BUILD) $(JOBS)

# The house check: plain text counts over the tracked sources, each against its ceiling
# in scripts/house-ceilings; it needs no build, only what setup installs (python3), so
# it goes right after setup.
house: setup
	@$(STEP) house $(LOGS)/house.log -- python3 scripts/house-check

run: build-run
	@bash scripts/run-demo $(BUILD)

# The programs where a user runs them: pellum-app and pellum in $(PREFIX)/bin, the helpers
# they run in $(PREFIX)/libexec/pellum, their shared libraries in $(PREFIX)/lib/pellum,
# the launcher entry and the icon in $(PREFIX)/share (cmake/Install.cmake).
PREFIX ?= $(HOME)/.local
install: configure
	@$(STEP) build $(LOGS)/build-install.log --ninja -- cmake --build $(BUILD) -j $(JOBS) --target pellum pellum-app sysrec pellum-calsnap pellum-micprobe pellum-apple-speech-worker
	@$(STEP) install $(LOGS)/install.log -- cmake --install $(BUILD) --prefix "$(abspath $(PREFIX))"
	@echo "install: $(abspath $(PREFIX))/bin/pellum-app and $(abspath $(PREFIX))/bin/pellum"

# The suite: the builds, with the tests that need no side build run as soon as the main
# build is done, and the side builds' own tests once they are.
test: house configure
	@bash scripts/builds $(BUILD) $(JOBS) --suite

clean:
	rm -rf $(BUILD)
