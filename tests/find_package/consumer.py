"""The installed Python package, run from outside the project: it must be the copy under the
prefix, find the libraries of that prefix by itself, and know the project's version."""
import os
import sys

import tavrel

prefix, version = os.path.realpath(sys.argv[1]), sys.argv[2]
for what, path in (("package", tavrel.__file__), ("library", tavrel.library_path()),
                   ("fit library", tavrel.fit_library_path())):
    if not os.path.realpath(path).startswith(prefix + os.sep):
        sys.exit(f"the {what} {path} is not under {prefix}")
if tavrel.__version__ != version:
    sys.exit(f"the installed package says it is version {tavrel.__version__}, the project is {version}")
result = tavrel.graduate([1, 4, 9, 16, 25, 36, 49], [1] * 7, order=3, h=10.0)
print(f"python: graduated with {os.path.basename(tavrel.fit_library_path())}, "
      f"objective {result.stats.objective:g}")
