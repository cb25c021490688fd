# The two commands a newcomer needs: `make run` and `make test`.
BUILD    ?= build
PREFIX   ?= /usr/local
DESTDIR  ?=
JOBS     ?= $(shell nproc)
RUNDIR   := $(abspath $(BUILD))/run

.PHONY: all deps build run test install package clean format bench fuzz

all: build

deps:
	@scripts/deps

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# The shell runs in a demo start directory of its own (two games, two programs; set up on the
# first run, never overwritten), mapped as drive D: so its DOS path stays short.
run: build
	@$(BUILD)/krdemo $(RUNDIR)
	cd $(RUNDIR) && KRSHELL_DRIVE_D=$(RUNDIR) $(abspath $(BUILD))/krshell

# Every test, then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DKRSHELL_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && LSAN_OPTIONS=suppressions=$(abspath tests/lsan.supp) \
	  ctest --output-on-failure -j $(JOBS) -E '^lint$$'


# One table of every benchmark, each beside its baseline from the same run.
bench: deps
	cmake -S . -B $(BUILD) -DKRSHELL_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	bench/run.sh $(BUILD)

# Each fuzz target for FUZZ_SECONDS, from the seed corpus in tests/fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz: deps
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKRSHELL_FUZZ=ON -DKRSHELL_TESTS=OFF -DKRSHELL_WERROR=OFF >/dev/null
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	scripts/fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# A Debian package of the installed files.
package: build
	cd $(BUILD) && cpack

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
