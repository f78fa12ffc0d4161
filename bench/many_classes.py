#!/usr/bin/env python3
"""Writes the Java sources of a tool whose start is mostly class loading.

The tool's main class is the one of a launcher's profile; it calls one static
method of each of a few thousand small classes, spread over packages, so that
every class is loaded, verified and initialised before main returns: the work
a class-data archive saves. It prints how many classes it used and a checksum
of their results, which depends on every one of them.

Writes DIR/src/... and DIR/sources.txt, the list of the sources for javac's
@file (thousands of names do not fit one command line).
"""

import argparse
import os
import shutil

CLASS = """package {package};

public final class {name} {{
    private static final int[] TABLE = {{{table}}};

    private {name}() {{
    }}

    public static int step(int x) {{
        int v = x ^ {seed};
        for (int t : TABLE) {{
            v = v * 31 + t;
        }}
        return v % 7 == 0 ? scramble(v) : fold(v);
    }}

    private static int scramble(int v) {{
        v ^= v >>> 16;
        v *= 0x45d9f3b;
        return v ^ (v >>> 16);
    }}

    private static int fold(int v) {{
        long wide = (long) v * {seed}L;
        return (int) (wide ^ (wide >>> 32));
    }}
}}
"""

INDEX = """package {package};

public final class Index {{
    private Index() {{
    }}

    public static int run(int x) {{
{calls}        return x;
    }}
}}
"""

MAIN = """package {package};

public final class {name} {{
    private {name}() {{
    }}

    public static void main(String[] args) {{
        int x = 1;
{calls}        System.out.println("{name}: {count} generated classes loaded, checksum " + Integer.toHexString(x));
    }}
}}
"""


def write(root, package, name, text):
    directory = os.path.join(root, *package.split("."))
    os.makedirs(directory, exist_ok=True)
    path = os.path.join(directory, name + ".java")
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)
    return path


def generate(out, main_class, count, packages):
    src = os.path.join(out, "src")
    shutil.rmtree(src, ignore_errors=True)
    main_package, main_name = main_class.rsplit(".", 1)
    per_package = -(-count // packages)
    sources = []
    index_calls = ""
    for p in range(packages):
        package = f"{main_package}.generated.p{p:02d}"
        first, last = p * per_package, min(count, (p + 1) * per_package)
        if first >= last:
            break
        calls = ""
        for i in range(first, last):
            name = f"C{i:04d}"
            table = ", ".join(str((i * 37 + k * 11) % 1009) for k in range(8))
            sources.append(write(src, package, name, CLASS.format(package=package, name=name, table=table, seed=i + 1)))
            calls += f"        x = {name}.step(x);\n"
        sources.append(write(src, package, "Index", INDEX.format(package=package, calls=calls)))
        index_calls += f"        x = {package}.Index.run(x);\n"
    sources.append(write(src, main_package, main_name,
                         MAIN.format(package=main_package, name=main_name, count=count, calls=index_calls)))
    with open(os.path.join(out, "sources.txt"), "w", encoding="utf-8") as f:
        f.write("\n".join(sources) + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--out", required=True, help="the directory to write into (its src/ is replaced)")
    parser.add_argument("--main-class", required=True, help="the tool's main class, in dotted form")
    parser.add_argument("--classes", type=int, default=3000, help="how many classes (default 3000)")
    parser.add_argument("--packages", type=int, default=30, help="spread over how many packages (default 30)")
    args = parser.parse_args()
    generate(args.out, args.main_class, args.classes, args.packages)


if __name__ == "__main__":
    main()
