# Builds zidav._zidav from the repository's own core (one implementation for
# the module, the zidav tool, libzidav and this package), against zlib.
import os
import re

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))


def product_version():
    """The first three numbers of the product's version, from the one place
    that sets it (cmake/identity.cmake)."""
    with open(os.path.join(here, "..", "cmake", "identity.cmake"), encoding="utf-8") as f:
        found = re.search(r'set\(ZIDAV_VERSION "(\d+)\.(\d+)\.(\d+)\.\d+"', f.read())
    if found is None:
        raise RuntimeError("cmake/identity.cmake sets no ZIDAV_VERSION")
    return ".".join(found.groups())


version = product_version()
root = os.path.normpath(os.path.join(here, ".."))
core = os.path.join(root, "core")
platform = os.path.join(root, "platform")
# The core's source list, one name a line, as core/CMakeLists.txt reads it,
# and the native side of the thread seam that the core compiles in.
with open(os.path.join(core, "sources.txt"), encoding="ascii") as listing:
    names = [line.strip() for line in listing if line.strip()]
sources = [
    "src/zidav_module.cpp",
    *(os.path.relpath(os.path.join(core, n), here) for n in names),
    os.path.relpath(os.path.join(platform, "threads_posix.cpp"), here),
]

setup(
    version=version,
    ext_modules=[
        Extension(
            "zidav._zidav",
            sources=sources,
            # The repository root, which every include names its folder from.
            include_dirs=[root],
            libraries=["z"],
            define_macros=[("ZIDAV_PACKAGE_VERSION", '"%s"' % version)],
            language="c++",
            extra_compile_args=["-std=c++17", "-O2", "-fvisibility=hidden"],
        )
    ]
)
