# The two commands a newcomer needs: `make run` and `make test`.
BUILD    ?= build
PREFIX   ?= /usr/local
DESTDIR  ?=
JOBS     ?= $(shell nproc)
RUNDIR   := $(abspath $(BUILD))/run

CONFIGURE = cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=$(PREFIX)
# A first configuration leaves the tests out, so building and running need no test tools.
FRESH    = $(if $(wildcard $(BUILD)/CMakeCache.txt),,-DKRSHELL_TESTS=OFF)

.PHONY: all deps build run test install package clean format bench fuzz

all: build

# Only what building and running need; `make test`, `make bench` and `make fuzz` add theirs.
deps:
	@scripts/deps build

build: deps
	$(if $(FRESH),$(CONFIGURE) $(FRESH))
	cmake --build $(BUILD) -j $(JOBS)

# The shell runs in a demo start directory of its own (two games, two programs; set up on the
# first run, never overwritten), mapped as drive D: so its DOS path stays short.
run: build
	@$(BUILD)/krdemo $(RUNDIR)
	cd $(RUNDIR) && KRSHELL_DRIVE_D=$(RUNDIR) $(abspath $(BUILD))/krshell

# Every test, then the whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test:
	@scripts/deps test
	$(CONFIGURE) -DKRSHELL_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)
	cmake -S . -B $(BUILD)-asan -DCMAKE_BUILD_TYPE=Debug -DKRSHELL_SANITIZE=ON >/dev/null
	cmake --build $(BUILD)-asan -j $(JOBS)
	cd $(BUILD)-asan && LSAN_OPTIONS=suppressions=$(abspath tests/lsan.supp):print_suppressions=0 \
	  ctest --output-on-failure -j $(JOBS) -E '^lint$$'


# One table of every benchmark, each beside its baseline from the same run, in the same
# optimised configuration as `make build`.
bench:
	@scripts/deps bench
	$(CONFIGURE) $(FRESH) -DKRSHELL_BENCH=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	bench/run.sh $(BUILD)

# Each fuzz target for FUZZ_SECONDS, from the seed corpus in tests/fuzz/corpus.
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/deps fuzz
	CC=clang CXX=clang++ cmake -S . -B $(BUILD)-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DKRSHELL_FUZZ=ON -DKRSHELL_TESTS=OFF -DKRSHELL_WERROR=OFF >/dev/null
	cmake --build $(BUILD)-fuzz -j $(JOBS)
	scripts/fuzz $(BUILD)-fuzz $(FUZZ_SECONDS)

install: build
	DESTDIR=$(DESTDIR) cmake --install $(BUILD) --prefix $(PREFIX)

# The Debian packages (krshell and its -dbgsym) into $(BUILD)/, built through debian/ as Debian
# builds them, without the test tools: the tests are `make test`'s.
package:
	@scripts/deps package
	DEB_BUILD_PROFILES=nocheck DEB_BUILD_OPTIONS="nocheck parallel=$(JOBS)" scripts/package $(BUILD)

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) $(BUILD)-asan $(BUILD)-fuzz
