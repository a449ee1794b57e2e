# SPDX-License-Identifier: MIT
"""python3 python_site_dir.py PREFIX

Prints the folder in which a pure-Python package installed under PREFIX is
found by this interpreter: the first of its own site folders
(site.getsitepackages(), in its order) that lies in PREFIX/lib, so that
Debian's /usr gives /usr/lib/python3/dist-packages and its /usr/local
/usr/local/lib/python3.X/dist-packages. A prefix the interpreter does not
look in gets the purelib folder of Python's posix_prefix install scheme for
it (PREFIX/lib/python3.X/site-packages), which PYTHONPATH must then name.
"""
import os
import site
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
lib = os.path.join(prefix, "lib") + os.sep
found = [d for d in site.getsitepackages() if os.path.normpath(d).startswith(lib)]
print(found[0] if found else
      sysconfig.get_path("purelib", "posix_prefix", {"base": prefix, "platbase": prefix}))
