"""Reading an IDL file and, recursively, the files it imports."""

import os

from .errors import IdlError, Location
from .model import IdlFile
from .parser import parse


class Loader:
    def __init__(self, include_dirs=()):
        self.include_dirs = [os.path.abspath(d) for d in include_dirs]
        self.files = {}      # absolute path -> IdlFile
        self.order = []      # every file after the files it imports
        self._stack = []

    def load_root(self, path):
        if not os.path.isfile(path):
            raise IdlError(Location(path, 1), "cannot read the file: it does not exist")
        return self._load(os.path.abspath(path), path, None)

    def _resolve(self, name, importer, location):
        # Beside the importing file first (shown relative to it), then the -I folders.
        beside = os.path.join(os.path.dirname(importer.path), name)
        if os.path.isfile(beside):
            return os.path.abspath(beside), os.path.normpath(
                os.path.join(os.path.dirname(importer.display), name))
        for directory in self.include_dirs:
            candidate = os.path.join(directory, name)
            if os.path.isfile(candidate):
                return os.path.abspath(candidate), candidate
        raise IdlError(location, f"cannot find imported file '{name}'")

    def _load(self, path, display, location):
        if path in self._stack:
            chain = [os.path.basename(p) for p in self._stack[self._stack.index(path):]]
            chain.append(os.path.basename(path))
            raise IdlError(location, "import cycle: " + " -> ".join(chain))
        if path in self.files:
            return self.files[path]
        try:
            with open(path, encoding="utf-8") as f:
                text = f.read()
        except (OSError, UnicodeDecodeError) as e:
            raise IdlError(location or Location(display, 1), f"cannot read '{display}': {e}")
        idl = IdlFile(path, display)
        self._stack.append(path)
        imports, items = parse(text, display)
        idl.items = items
        for imp in imports:
            if not imp.name.endswith(".idl"):
                raise IdlError(imp.location, f"imported file '{imp.name}' is not an .idl file")
            if imp.name in idl.import_names:
                raise IdlError(imp.location, f"'{imp.name}' is imported twice")
            resolved, shown = self._resolve(imp.name, idl, imp.location)
            idl.import_names.append(imp.name)
            idl.imports.append(self._load(resolved, shown, imp.location))
        self._stack.pop()
        self.files[path] = idl
        self.order.append(idl)
        return idl


def visible_files(idl):
    """The file and everything it imports, directly or not."""
    seen = []
    pending = [idl]
    while pending:
        f = pending.pop()
        if f not in seen:
            seen.append(f)
            pending.extend(f.imports)
    return seen
