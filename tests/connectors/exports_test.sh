#!/bin/bash
# Each connector library exports exactly one symbol: its factory.
# Usage: exports_test.sh LIBRARY...
status=0
for library in "$@"; do
    exported=$(nm -D --defined-only "$library" | awk '{print $3}' | grep -v '^$' | sort)
    if [ "$exported" != "zxConnectorCreate" ]; then
        echo "$library exports:"
        echo "$exported"
        status=1
    fi
done
[ $status -eq 0 ] && echo "$# passed, 0 failed"
exit $status
