# Builds zidav._zidav from the repository's own core (one implementation for
# the module, the zidav tool, libzidav and this package), against zlib.
import os

from setuptools import Extension, setup

here = os.path.dirname(os.path.abspath(__file__))
core = os.path.join(here, "..", "core")
# The core's source list, one name a line, as core/CMakeLists.txt reads it.
with open(os.path.join(core, "sources.txt"), encoding="ascii") as listing:
    names = [line.strip() for line in listing if line.strip()]
sources = ["src/zidav_module.cpp", *(os.path.relpath(os.path.join(core, n), here) for n in names)]

setup(
    ext_modules=[
        Extension(
            "zidav._zidav",
            sources=sources,
            include_dirs=[core],
            libraries=["z"],
            language="c++",
            extra_compile_args=["-std=c++17", "-O2", "-fvisibility=hidden"],
        )
    ]
)
