# The order of two semantic versions, by the rules the program itself compares versions with:
# major, minor and patch numerically; a version with pre-release identifiers below the same version
# without them; pre-release identifiers one by one (numeric ones numerically and below
# alphanumeric ones, which compare as text), a shorter list below a longer one it starts; build
# metadata compared the same way, only when all else is equal. Strict form: major.minor.patch
# without leading zeros and each below 2^64, identifiers of [0-9A-Za-z-] and never empty.
#
#   version_order A B   prints "<", "=" or ">"; fails (status 2) when either is not a version
#
# Sourced by install.sh; POSIX sh and awk only.
version_order() {
  # Through the environment: awk would read escapes in -v values.
  VERSION_A=$1 VERSION_B=$2 LC_ALL=C awk '
    function is_number(s) { return s ~ /^[0-9]+$/ }
    function no_leading_zero(s) { return length(s) == 1 || substr(s, 1, 1) != "0" }
    # Splits a dot-separated list into out[1..n] and returns n; -1 when a part is not an identifier.
    function identifiers(s, out, numeric_rules,   n, i) {
      n = split(s, out, "[.]")
      for (i = 1; i <= n; i++) {
        if (out[i] !~ /^[0-9A-Za-z-]+$/) return -1
        if (numeric_rules && is_number(out[i]) && !no_leading_zero(out[i])) return -1
      }
      return n
    }
    # Splits version v into core[1..3], pre[] and build[]; sets pre_n and build_n; 0 when invalid.
    function parse(v, core, pre, build,   plus, dash, n, i) {
      pre_n = 0; build_n = 0
      plus = index(v, "+")
      if (plus) {
        build_n = identifiers(substr(v, plus + 1), build, 0)
        if (build_n < 1) return 0
        v = substr(v, 1, plus - 1)
      }
      dash = index(v, "-")
      if (dash) {
        pre_n = identifiers(substr(v, dash + 1), pre, 1)
        if (pre_n < 1) return 0
        v = substr(v, 1, dash - 1)
      }
      if (split(v, core, "[.]") != 3) return 0
      for (i = 1; i <= 3; i++) {
        if (!is_number(core[i]) || !no_leading_zero(core[i])) return 0
        if (compare_numbers(core[i], "18446744073709551615") > 0) return 0
      }
      return 1
    }
    # As text, always: awk would compare number-like texts ("1e5") as floating-point numbers.
    function compare_texts(x, y) { x = x ""; y = y ""; return x < y ? -1 : x > y ? 1 : 0 }
    function compare_numbers(x, y) {
      if (length(x) != length(y)) return length(x) < length(y) ? -1 : 1
      return compare_texts(x, y)
    }
    function compare_identifiers(x, y) {
      if (is_number(x) && is_number(y)) return compare_numbers(x, y)
      if (is_number(x) != is_number(y)) return is_number(x) ? -1 : 1
      return compare_texts(x, y)
    }
    function compare_lists(x, xn, y, yn,   i, c) {
      for (i = 1; i <= xn && i <= yn; i++) if ((c = compare_identifiers(x[i], y[i])) != 0) return c
      return xn < yn ? -1 : xn > yn ? 1 : 0
    }
    BEGIN {
      a = ENVIRON["VERSION_A"]; b = ENVIRON["VERSION_B"]
      if (!parse(a, a_core, a_pre, a_build)) exit 2
      a_pre_n = pre_n; a_build_n = build_n
      if (!parse(b, b_core, b_pre, b_build)) exit 2
      b_pre_n = pre_n; b_build_n = build_n
      c = 0
      for (i = 1; i <= 3 && c == 0; i++) c = compare_numbers(a_core[i], b_core[i])
      if (c == 0 && (a_pre_n == 0) != (b_pre_n == 0)) c = a_pre_n == 0 ? 1 : -1
      if (c == 0) c = compare_lists(a_pre, a_pre_n, b_pre, b_pre_n)
      if (c == 0) c = compare_lists(a_build, a_build_n, b_build, b_build_n)
      print (c < 0 ? "<" : c > 0 ? ">" : "=")
    }'
}
