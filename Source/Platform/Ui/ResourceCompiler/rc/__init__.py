"""The resource compiler: a subset of the resource-script language into the
resource blob that a module carries."""
