"""The installed Python package, run from outside the project: it must be the copy under the
prefix, and find the library of that prefix by itself."""
import os
import sys

import tavrel

prefix = os.path.realpath(sys.argv[1])
for what, path in (("package", tavrel.__file__), ("library", tavrel.library_path())):
    if not os.path.realpath(path).startswith(prefix + os.sep):
        sys.exit(f"the {what} {path} is not under {prefix}")
result = tavrel.graduate([1, 4, 9, 16, 25, 36, 49], [1] * 7, order=3, h=10.0)
print(f"python: graduated with {os.path.basename(tavrel.library_path())}, "
      f"objective {result.stats.objective:g}")
