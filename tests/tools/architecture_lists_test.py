#!/usr/bin/python3
"""Holds docs/ARCHITECTURE.md to the tree it describes.

    architecture_lists_test.py

Every file and folder the document names in backticks exists, and the lists
it gives as complete are: the top folders, the codec libraries, the
platform layers, the scripts, the files of qil/src/core, the format modules
with the libraries they build, the files of libuvoqil and qilconvert that
name image types, and how each platform layer is built (a shared library
by uvo_add_library, a static library, a helper program), as its
CMakeLists.txt builds it. Exits 1 naming every difference.
"""
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DOC = os.path.join("docs", "ARCHITECTURE.md")
EXTENSIONS = (".c", ".cpp", ".h", ".py", ".sh", ".cmake", ".txt", ".md", ".map", ".in", ".1", ".tsv")


def read(*parts):
    with open(os.path.join(ROOT, *parts)) as f:
        return f.read()


def tree():
    """Every file and folder of the source tree, relative to its root; build
    folders and hidden ones left out."""
    found = set()
    for top, dirs, files in os.walk(ROOT):
        rel = os.path.relpath(top, ROOT)
        dirs[:] = [d for d in dirs if not d.startswith(".") and not (rel == "." and d.startswith("build"))]
        for name in dirs + files:
            found.add(os.path.normpath(os.path.join(rel, name)))
    return found


def subfolders(*parts):
    where = os.path.join(ROOT, *parts)
    return {d for d in os.listdir(where) if os.path.isdir(os.path.join(where, d)) and not d.startswith(".") and
            not (not parts and d.startswith("build"))}


def files_in(*parts):
    where = os.path.join(ROOT, *parts)
    return {f for f in os.listdir(where) if os.path.isfile(os.path.join(where, f))}


def ticked(text):
    return re.findall(r"`([^`\n]+)`", text)


def table_row(doc, first_cell):
    """The line of the top-folder table whose first cell is first_cell."""
    for line in doc.splitlines():
        if line.startswith(f"| `{first_cell}` |"):
            return line
    return None


def paragraph(doc, opening):
    """The text from opening to the next blank line that is not followed by
    a list item."""
    at = doc.find(opening)
    if at < 0:
        return None
    end = re.compile(r"\n\n(?![-*] )").search(doc, at + len(opening))
    return doc[at:end.start() if end else len(doc)]


def check_named_paths(doc, paths, faults):
    """A name with a folder part, or a file name with an extension, exists:
    at the root, in qil/src (the layers' own names), or as the end of a
    path of the tree (a header named alone)."""
    for name in sorted(set(ticked(doc))):
        if re.search(r"[\s<>*]", name) or name.startswith(("build/", "-", ".", "lib")):
            continue
        if "/" not in name and not name.endswith(EXTENSIONS):
            continue
        path = os.path.normpath(name.rstrip("/"))
        if path in paths or os.path.join("qil", "src", path) in paths:
            continue
        if not any(p.endswith(os.sep + path) for p in paths):
            faults.append(f"{DOC} names `{name}`, which is not in the tree")


def check_complete(what, named, present, faults):
    for missing in sorted(present - named):
        faults.append(f"{DOC}: {what} leaves out {missing}")
    for extra in sorted(named - present):
        faults.append(f"{DOC}: {what} names {extra}, which is not there")


def check_lists(doc, faults):
    # The top folders: the first cells of the table.
    tops = {m.split("/")[0] for m in re.findall(r"^\| `([^`]+)` \|", doc, re.M)}
    check_complete("the table of top folders", tops, subfolders(), faults)

    rows = {"codecs/": "the codecs row", "platform/<layer>/": "the platform row", "scripts/": "the scripts row"}
    found = {key: table_row(doc, key) for key in rows}
    for key, row in found.items():
        if row is None:
            faults.append(f"{DOC}: {rows[key]} (| `{key}` |) is not found")
    if found["codecs/"]:
        named = {t.rstrip("/") for t in ticked(found["codecs/"].split("|")[2]) if re.fullmatch(r"\w+/", t)}
        check_complete("the codecs row", named, subfolders("codecs"), faults)
    if found["platform/<layer>/"]:
        layers = subfolders("platform")
        named = set(ticked(found["platform/<layer>/"])) & layers
        check_complete("the platform row", named, layers, faults)
    if found["scripts/"]:
        named = {t for t in ticked(found["scripts/"]) if "/" not in t and t.endswith((".sh", ".py"))}
        check_complete("the scripts row", named, files_in("scripts"), faults)

    core = paragraph(doc, "The files of `core/`")
    if core is None:
        faults.append(f"{DOC}: the list of the files of core/ is not found")
    else:
        named = set(ticked(core)) - {"core/", ".cpp", ".h"}
        stems = {os.path.splitext(f)[0] for f in files_in("qil", "src", "core")}
        check_complete("the list of the files of core/", named, stems, faults)

    modules = paragraph(doc, "The format modules, one folder each")
    if modules is None:
        faults.append(f"{DOC}: the list of format modules is not found")
    else:
        named = dict(re.findall(r"`(\w+)`\s+\(`(lib\w+)`\)", modules))
        built = {}
        for folder in subfolders("modules") - {"include", "shared"}:
            made = re.search(r"uvo_add_module\((\w+)", read("modules", folder, "CMakeLists.txt"))
            built[folder] = "lib" + made.group(1) if made else None
        check_complete("the list of format modules", set(named), set(built), faults)
        for folder in sorted(set(named) & set(built)):
            if named[folder] != built[folder]:
                faults.append(f"{DOC}: modules/{folder} builds {built[folder]}, not {named[folder]}")

    check_type_namers(doc, faults)
    check_layer_builds(doc, faults)


# What "Where to add" says of a platform layer's build: the sentence that
# opens with each phrase names, after its colon, the layers built so.
LAYER_BUILDS = {
    "shared": "Shared libraries built with `uvo_add_library`",
    "static": "Static libraries",
    "program": "Helper programs",
}


def layer_build(cmake):
    """How a platform layer's CMakeLists.txt builds it."""
    if re.search(r"^\s*uvo_add_library\(", cmake, re.M):
        return "shared"
    if re.search(r"^\s*add_executable\(", cmake, re.M):
        return "program"
    if re.search(r"^\s*add_library\(\w+ STATIC\b", cmake, re.M):
        return "static"
    return None


def check_layer_builds(doc, faults):
    item = paragraph(doc, "- **A platform layer:**")
    if item is None:
        faults.append(f"{DOC}: the item on adding a platform layer is not found")
        return
    layers = subfolders("platform")
    for build, opening in LAYER_BUILDS.items():
        found = re.search(re.escape(opening) + r"[^:]*:(.*?)\.(?:\s|$)", item, re.S)
        if found is None:
            faults.append(f"{DOC}: \"{opening} ...: ...\" is not found in the item on a platform layer")
            continue
        named = {t for t in ticked(found.group(1)) if t in layers}
        built = {layer for layer in layers
                 if layer_build(read("platform", layer, "CMakeLists.txt")) == build}
        check_complete(f"the list of {opening.lower()}", named, built, faults)


def check_type_namers(doc, faults):
    """The files that name an image type other than raw pixels, besides the
    format table itself."""
    listed = paragraph(doc, "and no others of libuvoqil and qilconvert, do so:")
    if listed is None:
        faults.append(f"{DOC}: the list of the files that name types is not found")
        return
    named = {t if t.startswith("tools/") else os.path.join("qil", "src", t)
             for t in ticked(listed) if t.endswith((".cpp", ".h"))}
    types = re.findall(r"\b(QIL_Image\w+) = \d+", read("qil", "include", "uvoqil", "qil_types.h"))
    pattern = re.compile(r"\b(%s)\b" % "|".join(t for t in types if t != "QIL_ImageRaw"))
    namers = set()
    for top in (os.path.join("qil", "src"), os.path.join("tools", "qilconvert")):
        for folder, _, files in os.walk(os.path.join(ROOT, top)):
            for f in files:
                path = os.path.relpath(os.path.join(folder, f), ROOT)
                if f.endswith((".cpp", ".h")) and pattern.search(read(path)):
                    namers.add(path)
    namers -= {os.path.join("qil", "src", "io", "formats.cpp")}
    check_complete("the list of the files that name types", named, namers, faults)


def main():
    if len(sys.argv) != 1:
        sys.exit(__doc__)
    doc = read(DOC)
    faults = []
    check_named_paths(doc, tree(), faults)
    check_lists(doc, faults)
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
