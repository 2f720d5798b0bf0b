"""Mistakes in a resource script, reported as FILE:LINE: reason."""


class ResourceError(Exception):
    def __init__(self, path, line, reason):
        super().__init__(f"{path}:{line}: {reason}")
        self.path = path
        self.line = line
        self.reason = reason
