#!/usr/bin/env python3
"""Writes every ```cpp block of the given Markdown files to its own C++ file, so the build
compiles the documentation's code as it stands.

    extract_snippets.py OUTDIR README.md docs/guide.md

A block holding `int main(` is a whole program: it is written as it is, built and run by the
tests. A block that starts with an #include is a whole file: it is compiled as it is. Any other
block is a fragment of statements: it is compiled as the body of a function, with <zt/zt.h>
and the standard headers a reader takes for granted included. Prints one line per file
written: `program NAME` or `compile NAME`.
"""
import os
import re
import sys

PRELUDE = """#include <zt/zt.h>

#include <cstdarg>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
"""


def blocks(text):
    for m in re.finditer(r"^```cpp[ \t]*\n(.*?)^```[ \t]*$", text, re.S | re.M):
        line = text.count("\n", 0, m.start()) + 1
        yield line, m.group(1)


def main():
    outdir, sources = sys.argv[1], sys.argv[2:]
    os.makedirs(outdir, exist_ok=True)
    for source in sources:
        base = re.sub(r"[^A-Za-z0-9]+", "_", os.path.basename(source).rsplit(".", 1)[0])
        with open(source, encoding="utf-8") as f:
            text = f.read()
        for line, code in blocks(text):
            name = f"{base}_line{line}"
            where = f'#line {line + 1} "{source}"\n'
            if "int main(" in code:
                kind, body = "program", where + code
            elif code.lstrip().startswith("#include"):
                kind, body = "compile", where + code
            else:
                kind = "compile"
                body = (PRELUDE + f"\n[[maybe_unused]] static void snippet_{name}() {{\n" + where + code + "}\n")
            path = os.path.join(outdir, name + ".cpp")
            old = None
            if os.path.exists(path):
                with open(path, encoding="utf-8") as f:
                    old = f.read()
            if old != body:  # unchanged files keep their time, so nothing rebuilds
                with open(path, "w", encoding="utf-8") as f:
                    f.write(body)
            print(kind, name)


if __name__ == "__main__":
    main()
