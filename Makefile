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

# The build folder has one owner: run as root on another user's clone (`sudo
# make install`), building, testing and packaging are done as that user and
# root only installs. $(call as_owner,PATH) runs a command as the owner of PATH,
# or of its folder while PATH does not exist.
owner = $(shell stat -c %U "$(if $(wildcard $1),$1,$(dir $1))" 2>/dev/null)
as_owner = $(if $(filter 0,$(shell id -u)),$(if $(filter-out root UNKNOWN,$(call owner,$1)),runuser -u $(call owner,$1) --))
AS_BUILD_OWNER := $(call as_owner,$(BUILD))

# The program alone: wavemill, wavemill-info, the encoder library, the writer
# of the installed desktop entries.
build: deps
	@$(AS_BUILD_OWNER) cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
	@$(AS_BUILD_OWNER) cmake --build $(BUILD) -j$(JOBS)

run: build
	@bash scripts/run.sh $(BUILD)/wavemill $(ARGS)

test:
	@bash scripts/install-deps.sh test
	@$(MAKE) --no-print-directory build
	@$(AS_BUILD_OWNER) cmake --build $(BUILD) --target test-programs -j$(JOBS)
	@cd $(BUILD) && $(AS_BUILD_OWNER) ctest --output-on-failure -j$(JOBS) --timeout 600

# The install test with its slow part: two builds of this tree in two folders,
# under the umasks 022 and 002, give the same .deb byte for byte.
check-package:
	@bash scripts/install-deps.sh test
	@$(MAKE) --no-print-directory build
	@$(AS_BUILD_OWNER) cmake --build $(BUILD) --target test-programs -j$(JOBS)
	@$(AS_BUILD_OWNER) env WAVEMILL_PACKAGE_BUILDS=1 JOBS=$(JOBS) bash tests/e2e_install.sh $(BUILD)/wavemill

# Installing: PREFIX (default /usr/local) and DESTDIR as usual, folders 0755
# whatever the umask. What an install placed is listed per destination, so that
# `make uninstall` with the same PREFIX and DESTDIR removes exactly that, and a
# staged install keeps the list of a system one. The list is written by the
# owner of its folder; cmake's own, which root would leave there, is removed.
# The folders an install made, those that did not exist before it (up to and
# including the prefix), are listed beside the files, kept across installs into
# the same place, so that `make uninstall` removes them once empty and never a
# folder that was there before, such as share/applications.
PREFIX ?= /usr/local
INSTALLED ?= $(BUILD)/installed-files$(subst /,-,$(abspath $(DESTDIR)$(PREFIX))).txt
INSTALLED_FOLDERS = $(INSTALLED:.txt=.folders)
TOP = $(abspath $(DESTDIR)$(PREFIX))
install: build
	@rm -f $(BUILD)/install_manifest.txt
	@before=$$(mktemp) && trap 'rm -f "$$before"' EXIT && \
	  { find "$(TOP)" -xdev -maxdepth 8 -type d 2>/dev/null || true; } | sort >"$$before" && \
	  (umask 022 && DESTDIR="$(DESTDIR)" cmake --install $(BUILD) --prefix "$(PREFIX)") && \
	  rm -f "$(INSTALLED)" && \
	  sed 's|^|$(DESTDIR)|' $(BUILD)/install_manifest.txt | $(call as_owner,$(dir $(INSTALLED))) tee "$(INSTALLED)" >/dev/null && \
	  made=$$(while IFS= read -r f; do d=$${f%/*}; \
	      while case $$d in "$(TOP)"|"$(TOP)"/*) true ;; *) false ;; esac; do echo "$$d"; [ "$$d" = "$(TOP)" ] && break; d=$${d%/*}; done; \
	    done <"$(INSTALLED)" | sort -u | comm -23 - "$$before") && \
	  { [ ! -f "$(INSTALLED_FOLDERS)" ] || cat "$(INSTALLED_FOLDERS)"; printf '%s\n' "$$made"; } | grep -v '^$$' | sort -u | \
	    $(call as_owner,$(dir $(INSTALLED))) tee "$(INSTALLED_FOLDERS).new" >/dev/null && \
	  mv "$(INSTALLED_FOLDERS).new" "$(INSTALLED_FOLDERS)"
	@rm -f $(BUILD)/install_manifest.txt

# Removes the files of the last `make install` into the same place, then the
# folders the installs made there, deepest first, once they are empty.
uninstall:
	@[ -f "$(INSTALLED)" ] || { echo "nothing installed from $(BUILD) into $(DESTDIR)$(PREFIX)"; exit 1; }
	@while IFS= read -r f || [ -n "$$f" ]; do rm -f -- "$$f"; done < "$(INSTALLED)"
	@[ ! -f "$(INSTALLED_FOLDERS)" ] || sort -r "$(INSTALLED_FOLDERS)" | \
	  while IFS= read -r d; do [ ! -d "$$d" ] || [ -L "$$d" ] || rmdir -- "$$d" 2>/dev/null || true; done
	@rm -f "$(INSTALLED)" "$(INSTALLED_FOLDERS)"

# The Debian package, checked with lintian; written into $(BUILD). Its folders
# are 0755 whatever the umask.
deb: build
	@bash scripts/install-deps.sh deb
	@umask 022 && cd $(BUILD) && $(AS_BUILD_OWNER) cpack -G DEB
	@lintian --pedantic $(BUILD)/wavemill_*.deb

# Longer runs, kept out of `make test`.
bench: build
	@bash scripts/install-deps.sh test bench
	@cmake --build $(BUILD) --target benchmarks -j$(JOBS)
	@bash bench/run.sh $(BUILD)

# Undefined behaviour ends the program: a report alone would pass unseen, above
# all in the programs the end-to-end scripts start.
sanitize:
	@bash scripts/install-deps.sh test
	@cmake -S . -B build-asan -DWAVEMILL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	@cmake --build build-asan --target all test-programs -j$(JOBS)
	@cd build-asan && LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp \
	  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 ctest --output-on-failure -j$(JOBS) --timeout 1200

# The tests of threads under ThreadSanitizer: the batch's items on worker threads,
# the driver's thread showing their progress, the abort from outside, the folder
# walk, CD lookups, AccurateRip and CUETools database checks; in the window, the
# player fed on the sound output's thread, adding folders and converting from the window.
TSAN_TESTS ?= Pump.*:CDStreams.*:ParallelBatch.*:BatchOutcome.*:ConvertTest.*:EncoderOutputs.*:PathsTest.*:Library.*:LibraryTest.*:CDDB.*:CDInfo.*:CDImages.*:AccurateRip.*:MusicBrainz.*:CTDB.*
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
