"""The C++ source that links a module's resources into it: the blob, and its
registration with the platform under the module's own address while the
module is loaded."""


def source(blob, script_path):
    lines = [
        f"// Generated from {script_path}: the resources of this module.",
        '#include "Platform/Ui/ResourceRegistration.h"',
        "",
        "namespace {",
        "alignas(4) const unsigned char kResources[] = {",
    ]
    for i in range(0, len(blob), 20):
        lines.append("    " + ", ".join(f"0x{b:02x}" for b in blob[i:i + 20]) + ",")
    lines += [
        "};",
        "const char kAnchor = 0;",
        "struct Registration {",
        "    Registration() { platform::ui::RegisterModuleResources(&kAnchor, kResources, sizeof kResources); }",
        "    ~Registration() { platform::ui::UnregisterModuleResources(&kAnchor); }",
        "} registration;",
        "}  // namespace",
        "",
    ]
    return "\n".join(lines)
