"""What a resource script declares."""


class Control:
    def __init__(self, line):
        self.line = line
        self.kind = ""
        self.text = ""        # a text, or an int (an icon's resource number)
        self.id = 0
        self.cls = ""         # a class name, or an int (the dialog manager's atoms)
        self.style = 0
        self.ex_style = 0
        self.x = self.y = self.cx = self.cy = 0
        self.help_id = 0


class Dialog:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.x = self.y = self.cx = self.cy = 0
        self.help_id = 0
        self.style = None
        self.ex_style = 0
        self.caption = ""
        self.font = None      # (size, face, weight, italic, charset)
        self.cls = ""
        self.menu = ""
        self.controls = []


class FileResource:
    def __init__(self, type_, name, path, line):
        self.type = type_     # an int or an upper-case name
        self.name = name
        self.path = path
        self.line = line


class VersionInfo:
    def __init__(self, name, line):
        self.name = name
        self.line = line
        self.fixed = {
            "FILEVERSION": (0, 0, 0, 0),
            "PRODUCTVERSION": (0, 0, 0, 0),
            "FILEFLAGSMASK": 0x3F,
            "FILEFLAGS": 0,
            "FILEOS": 0x40004,
            "FILETYPE": 2,
            "FILESUBTYPE": 0,
        }
        self.blocks = []      # (key, [children]) where a child is a block or ("value", key, [items])


class Script:
    def __init__(self):
        self.strings = {}     # (language, id) -> text
        self.dialogs = []
        self.files = []
        self.versions = []
        self.language = 0x0409
        self.dependencies = []
