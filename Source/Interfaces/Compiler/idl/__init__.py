"""The interface compiler: reads the IDL subset of Source/Interfaces into an
in-memory model and generates C++ headers from it."""
