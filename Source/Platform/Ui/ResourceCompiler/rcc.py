#!/usr/bin/env python3
"""Compiles a resource script into the C++ source that links its resources
into a module.

    rcc.py SCRIPT.rc --constants HEADER.h ... --output OUT.cpp [--depfile OUT.d]

The constant headers give the names that styles use (#define NAME value).
A mistake is reported as FILE:LINE: reason on standard error and nothing is
written."""

import argparse
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from rc import binary, cpp  # noqa: E402
from rc.errors import ResourceError  # noqa: E402
from rc.parser import parse  # noqa: E402


def write_if_changed(path, text):
    if os.path.exists(path):
        with open(path, encoding="utf-8") as handle:
            if handle.read() == text:
                return
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as handle:
        handle.write(text)
    os.replace(tmp, path)


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("script")
    parser.add_argument("--constants", nargs="*", default=[])
    parser.add_argument("--output", required=True)
    parser.add_argument("--depfile")
    args = parser.parse_args(argv)
    try:
        script = parse(args.script, args.constants)
        blob = binary.blob(script)
    except ResourceError as error:
        print(error, file=sys.stderr)
        return 1
    except OSError as error:
        print(f"{args.script}:0: {error}", file=sys.stderr)
        return 1
    write_if_changed(args.output, cpp.source(blob, args.script))
    if args.depfile:
        deps = " ".join(sorted(set([os.path.abspath(args.script)] + script.dependencies)))
        write_if_changed(args.depfile, f"{args.output}: {deps}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
