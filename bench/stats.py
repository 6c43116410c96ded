"""Order statistics for the benchmark figures."""

import math


def median(values):
    s = sorted(values)
    n = len(s)
    if n == 0:
        raise ValueError("median of nothing")
    mid = n // 2
    return s[mid] if n % 2 else (s[mid - 1] + s[mid]) / 2


def percentile(values, p):
    """Nearest-rank percentile: the smallest value with at least p percent of
    the values at or below it (for 20 values, p95 is the 19th smallest)."""
    s = sorted(values)
    if not s:
        raise ValueError("percentile of nothing")
    rank = max(1, math.ceil(p / 100 * len(s)))
    return s[rank - 1]


def error_summary(errors):
    """Errors are signed (measured minus true); the accuracy figures are of
    their sizes, the bias is the signed median, the spread the 95th percentile
    of the distance from the bias."""
    sizes = [abs(e) for e in errors]
    bias = median(errors)
    return {"n": len(errors), "median_abs": median(sizes), "p95_abs": percentile(sizes, 95),
            "max_abs": max(sizes), "bias": bias,
            "spread_p95": percentile([abs(e - bias) for e in errors], 95)}
