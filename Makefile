# The two commands of the README's Quick start. Both install what is missing and are safe to re-run.
.PHONY: run test build format

run:
	@scripts/run.sh

test:
	@scripts/test.sh

build:
	@scripts/setup.sh && scripts/build.sh

format:
	@git ls-files '*.cpp' '*.h' | xargs clang-format -i
