# Builds zidav._zidav from the repository's own core (one implementation for
# the module, the zidav tool, libzidav and this package), against zlib.
import json
import os
import shutil
import subprocess

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))


def product_identity():
    """The product's identity as CMake writes it, from the one place that sets
    it (cmake/identity.cmake): the JSON file that ZIDAV_IDENTITY names (a
    tree's generated/identity.json, which carries that tree's -DZIDAV_VERSION),
    else the one a source package carries beside this file, else what
    `cmake -P cmake/identity-json.cmake` prints."""
    named = os.environ.get("ZIDAV_IDENTITY") or os.path.join(here, "identity.json")
    if os.path.isfile(named):
        with open(named, encoding="utf-8") as f:
            return json.load(f)
    if os.environ.get("ZIDAV_IDENTITY"):
        raise RuntimeError("ZIDAV_IDENTITY names no file: %s" % named)
    cmake = shutil.which("cmake")
    if cmake is None:
        raise RuntimeError("cmake is needed to read cmake/identity.cmake (or set ZIDAV_IDENTITY)")
    script = os.path.join(here, "..", "cmake", "identity-json.cmake")
    return json.loads(subprocess.run([cmake, "-P", script], check=True, capture_output=True,
                                     text=True).stdout)


def product_version():
    """The first three numbers of the product's version."""
    return product_identity()["ZIDAV_LIB_VERSION"]


version = product_version()
# The repository's core, or in a source package (tools/make-release.sh) the
# copy of it that the package carries beside this file.
root = here if os.path.isdir(os.path.join(here, "core")) else os.path.normpath(os.path.join(here, ".."))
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
