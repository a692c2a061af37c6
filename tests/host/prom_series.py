"""Reads the Prometheus text exposition format, as the tests of the metrics
output need it: every sample, with its labels unescaped. Independent of the
program's own reader, so that each checks the other."""
import re

_NAME = r"[a-zA-Z_:][a-zA-Z0-9_:]*"
_LABEL = re.compile(r'(' + _NAME + r')="((?:[^"\\]|\\.)*)"(,|(?=}))')


def _unescape(value):
    return re.sub(r"\\(.)", lambda m: {"n": "\n"}.get(m.group(1), m.group(1)), value)


def samples(text):
    """[(name, {label: value}, value)] of every sample line, in file order."""
    found = []
    for line in text.split("\n"):
        if not line or line.startswith("#"):
            continue
        name = re.match(_NAME, line).group(0)
        rest, labels = line[len(name):], {}
        if rest.startswith("{"):
            end = 1
            while rest[end] != "}":
                match = _LABEL.match(rest, end)
                assert match, f"cannot read the labels of {line!r}"
                labels[match.group(1)] = _unescape(match.group(2))
                end = match.end()
            rest = rest[end + 1:]
        found.append((name, labels, rest.strip()))
    return found


def series_keys(text):
    """The identity of each series: its name and its label set."""
    return [(name, tuple(sorted(labels.items()))) for name, labels, _ in samples(text)]
