#!/bin/sh
# The aims table of the relax benchmark for one build directory: bench/aims.sh BUILD_DIR
# (see bench/aims.py for the options; --quick for a short subset).
exec python3 "$(dirname "$0")/aims.py" "$@"
