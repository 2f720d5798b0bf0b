"""Errors of the compiler: every one names the file and the line it is about."""


class Location:
    __slots__ = ("file", "line")

    def __init__(self, file, line):
        self.file = file
        self.line = line

    def __str__(self):
        return f"{self.file}:{self.line}"

    def __repr__(self):
        return f"Location({self.file!r}, {self.line})"


class IdlError(Exception):
    """One mistake in an IDL file, reported as "FILE:LINE: reason"."""

    def __init__(self, location, reason):
        super().__init__(f"{location}: {reason}")
        self.location = location
        self.reason = reason


class IdlErrors(Exception):
    """Several mistakes found by the checks that run after parsing."""

    def __init__(self, errors):
        super().__init__("\n".join(str(e) for e in errors))
        self.errors = list(errors)
