# SPDX-License-Identifier: GPL-3.0-or-later
# The two commands a user needs: `make run` and `make test`.
BUILD ?= build
JOBS ?= $(shell nproc)
# Packages built from one commit carry its time, whoever builds them and when.
SOURCE_DATE_EPOCH ?= $(shell git log -1 --format=%ct 2>/dev/null)
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif

.PHONY: deps build run test check-package bench sanitize tsan fuzz install uninstall deb clean

# What building and running need; `make test` adds what the tests need.
deps:
	@bash scripts/install-deps.sh

# The program alone: wavemill, wavemill-info, the encoder library.
build: deps
	@cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)/wavemill $(ARGS)

test:
	@bash scripts/install-deps.sh test
	@$(MAKE) --no-print-directory build
	@cmake --build $(BUILD) --target test-programs -j$(JOBS)
	@cd $(BUILD) && ctest --output-on-failure -j$(JOBS) --timeout 600

# The install test with its slow part: two builds of this tree in two folders
# give the same .deb byte for byte.
check-package:
	@bash scripts/install-deps.sh test
	@$(MAKE) --no-print-directory build
	@cmake --build $(BUILD) --target test-programs -j$(JOBS)
	@WAVEMILL_PACKAGE_BUILDS=1 bash tests/e2e_install.sh $(BUILD)/wavemill

# Installing: PREFIX (default /usr/local) and DESTDIR as usual. The list of what
# was placed is kept, so that `make uninstall` removes exactly that.
PREFIX ?= /usr/local
INSTALLED ?= $(BUILD)/installed-files.txt
install: build
	@cmake --build $(BUILD) --target write-entries -j$(JOBS)
	@DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)"
	@sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt > "$(INSTALLED)"

# Removes the files of the last `make install` and the folders of our own name
# it made, once they are empty; folders shared with other programs stay.
uninstall:
	@[ -f "$(INSTALLED)" ] || { echo "nothing installed from $(BUILD)"; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do rm -f -- "$$f"; done < "$(INSTALLED)"
	@sed -n 's#^\(.*/\(lib\|share\|share/doc\)/wavemill\)/[^/]*$$#\1#p' "$(INSTALLED)" | sort -u | \
	  while IFS= read -r d; do rmdir -- "$$d" 2>/dev/null || true; done
	@rm -f "$(INSTALLED)"

# The Debian package, checked with lintian; written into $(BUILD).
deb: build
	@bash scripts/install-deps.sh deb
	@cmake --build $(BUILD) --target write-entries -j$(JOBS)
	@cd $(BUILD) && cpack -G DEB
	@lintian --pedantic $(BUILD)/wavemill_*.deb

# Longer runs, kept out of `make test`.
bench: build
	@bash scripts/install-deps.sh test bench
	@cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	@bash bench/run.sh $(BUILD)

sanitize:
	@bash scripts/install-deps.sh test
	@cmake -S . -B build-asan -DWAVEMILL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-asan --target all test-programs -j$(JOBS)
	@cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp ctest --output-on-failure -j$(JOBS) --timeout 1200

# The tests of threads under ThreadSanitizer: the batch's items on worker threads,
# the driver's thread showing their progress, the abort from outside, the folder
# walk, CD lookups and AccurateRip checks; in the window, the player fed on the
# sound output's thread, adding folders and converting from the window.
TSAN_TESTS ?= Pump.*:CDStreams.*:ParallelBatch.*:BatchOutcome.*:ConvertTest.*:EncoderOutputs.*:PathsTest.*:Library.*:LibraryTest.*:CDDB.*:CDInfo.*:CDImages.*:AccurateRip.*:MusicBrainz.*
TSAN_UI_TESTS ?= PlayerTest.*:ConvertWindow.*:LibraryWindowTest.*:CDDialog.*:NewFormatsWindow.*
tsan:
	@bash scripts/install-deps.sh test
	@cmake -S . -B build-tsan -DWAVEMILL_TSAN=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@cmake --build build-tsan --target core_tests ui_tests wavemill wavemill-info -j$(JOBS)
	@cd build-tsan && export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$(CURDIR)/scripts/tsan.supp" \
	  QT_QPA_PLATFORM=offscreen && ./core_tests --gtest_filter='$(TSAN_TESTS)' && ./ui_tests --gtest_filter='$(TSAN_UI_TESTS)'

# Fuzzing the parsers with libFuzzer (clang): FUZZ_SECONDS per entry point.
fuzz:
	@bash scripts/install-deps.sh test fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DWAVEMILL_FUZZ=ON \
	  -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link,address,undefined" \
	  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
	@cmake --build build-fuzz --target fuzzers -j$(JOBS)
	@bash fuzz/run.sh build-fuzz

clean:
	rm -rf $(BUILD) build-asan build-tsan build-fuzz
