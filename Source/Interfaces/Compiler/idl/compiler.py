"""The compiler's entry points: load a file with its imports, check it, and
hand the model to the back ends."""

from .checker import check
from .loader import Loader


class Compilation:
    def __init__(self, root, files, checker):
        self.root = root          # the IdlFile given
        self.files = files        # every loaded file, imports first
        self.checker = checker

    def dependencies(self):
        return [f.path for f in self.files]


def compile_file(path, include_dirs=()):
    """Loads and checks `path`; raises IdlError or IdlErrors on a mistake."""
    loader = Loader(include_dirs)
    root = loader.load_root(path)
    checker = check(loader.order)
    return Compilation(root, loader.order, checker)
