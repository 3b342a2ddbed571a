# Sourced by the tests of the man pages and the completions: the flags a
# program's --help lists, one per line (after "Options:", the long form of
# every option; "-h,--help" gives --help).
# Usage: program_flags PROGRAM [COMMAND]
program_flags() {
  "$@" --help | awk '/^Options:/ { listing = 1; next }
                     /^[A-Z][a-z]*:/ { listing = 0 }
                     listing && /^  -/ { print $1 }' | tr ',' '\n' | grep -- '^--' | sort -u
}
