# A thin front for CMake. Each target first installs the packages that it needs and lacks.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?= -DCMAKE_BUILD_TYPE=Release

PACKAGES := g++ cmake libsqlite3-dev libcli11-dev
TEST_PACKAGES := $(PACKAGES) libgtest-dev libgmock-dev git
SOURCES = $(shell find platform copys programa host before_run examples bench tests -name '*.[ch]pp')

CONFIGURE = cmake -S . -B $(BUILD) --log-level=WARNING $(CMAKE_FLAGS)
COMPILE = cmake --build $(BUILD) -j $(JOBS)
MAKEFLAGS += --no-print-directory

.PHONY: all with-tests test sanitize demo bench lint format clean
.NOTPARALLEL:

all:
	@tools/need-packages $(PACKAGES)
	@$(CONFIGURE)
	@$(COMPILE)

with-tests:
	@tools/need-packages $(TEST_PACKAGES)
	@$(CONFIGURE) -DMIROVANT_TESTS=ON

test: with-tests
	@$(COMPILE) --target mirovant-tests
	@ctest --test-dir $(BUILD) -j $(JOBS) --output-on-failure --no-tests=error

sanitize:
	@$(MAKE) test BUILD=$(BUILD)/sanitize CMAKE_FLAGS='-DCMAKE_BUILD_TYPE=Debug -DMIROVANT_SANITIZE=ON -DMIROVANT_EARLIER_BUILDS=$(abspath $(BUILD))/earlier'

demo: all
	@$(COMPILE) --target demo
	@rm -rf $(BUILD)/demo
	@$(BUILD)/kuva-demo $(BUILD)/demo

bench: all
	@$(COMPILE) --target bench

lint: with-tests
	@tools/need-packages clang-format clang-tidy
	@clang-format --dry-run --Werror $(SOURCES)
	@printf '%s\n' $(filter %.cpp,$(SOURCES)) | xargs -P $(JOBS) -n 1 clang-tidy -p $(BUILD) --quiet \
	  --extra-arg=-Wno-ignored-optimization-argument --extra-arg=-fno-caret-diagnostics

format:
	@tools/need-packages clang-format
	@clang-format -i $(SOURCES)

clean:
	rm -rf $(BUILD)
