#!/usr/bin/env python3
"""idlc: the interface compiler. Reads one IDL file (and what it imports),
checks it, and writes the C++ header of its interfaces and the proxy/stub
code of a marshal library.

A mistake is reported as "FILE:LINE: reason" on standard error, nothing is
written, and the exit code is 1."""

import argparse
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from idl import cpp_header, proxy_stub  # noqa: E402
from idl.compiler import compile_file  # noqa: E402
from idl.errors import IdlError, IdlErrors  # noqa: E402


def write_atomically(path, text):
    directory = os.path.dirname(os.path.abspath(path))
    os.makedirs(directory, exist_ok=True)
    fd, temporary = tempfile.mkstemp(dir=directory, prefix=".idlc-")
    try:
        with os.fdopen(fd, "w", encoding="utf-8") as f:
            f.write(text)
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def depfile_text(target, dependencies):
    def escape(path):
        return path.replace("\\", "\\\\").replace(" ", "\\ ").replace("$", "$$").replace("#", "\\#")
    return escape(target) + ": " + " \\\n  ".join(escape(d) for d in dependencies) + "\n"


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("idl", help="the IDL file")
    parser.add_argument("-I", dest="include_dirs", action="append", default=[],
                        help="a folder to search for imported files")
    parser.add_argument("--header", help="the C++ header to write")
    parser.add_argument("--include-prefix", default="Interfaces/",
                        help="prefix of the #include lines of imported headers")
    parser.add_argument("--proxy-stub", help="the proxy/stub C++ source to write")
    parser.add_argument("--depfile", help="a make-style dependency file to write with the header")
    args = parser.parse_args(argv)
    try:
        compilation = compile_file(args.idl, args.include_dirs)
    except IdlErrors as e:
        for error in e.errors:
            print(error, file=sys.stderr)
        return 1
    except IdlError as e:
        print(e, file=sys.stderr)
        return 1
    try:
        proxy_stub_text = proxy_stub.generate(compilation.root) if args.proxy_stub else None
    except IdlError as e:
        print(e, file=sys.stderr)
        return 1
    if args.header:
        write_atomically(args.header, cpp_header.generate(compilation.root, args.include_prefix))
        if args.depfile:
            write_atomically(args.depfile, depfile_text(args.header, compilation.dependencies()))
    if args.proxy_stub:
        write_atomically(args.proxy_stub, proxy_stub_text)
        if args.depfile and not args.header:
            write_atomically(args.depfile, depfile_text(args.proxy_stub, compilation.dependencies()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
