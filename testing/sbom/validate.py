#!/usr/bin/python3
"""Checks a release executable's bill of materials.

  validate.py BOM LINKER_MAP BUILD_DIR

Validates BOM against CycloneDX's published JSON schema for its version (as
shipped in @cyclonedx/cyclonedx-library, package.json beside this file) with
Debian's python3-jsonschema, then checks that every file the link loaded
(LINKER_MAP's LOAD lines), apart from the build's own, is in it with its
SHA-256. Prints each fault and exits 1 on any.
"""

import hashlib
import json
import os
import sys

import jsonschema

SCHEMAS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "node_modules/@cyclonedx/cyclonedx-library/res/schema")


def load(name):
    with open(os.path.join(SCHEMAS, name), encoding="utf-8") as f:
        return json.load(f)


def validator_for(version):
    bom_schema = load("bom-%s.SNAPSHOT.schema.json" % version)
    # The schema refers to its companions by relative name; resolve them from the same directory.
    store = {}
    for companion in ("spdx.SNAPSHOT.schema.json", "jsf-0.82.SNAPSHOT.schema.json"):
        store["http://cyclonedx.org/schema/" + companion] = load(companion)
    resolver = jsonschema.RefResolver.from_schema(bom_schema, store=store)
    cls = jsonschema.validators.validator_for(bom_schema)
    cls.check_schema(bom_schema)
    return cls(bom_schema, resolver=resolver, format_checker=cls.FORMAT_CHECKER)


def file_hashes(components):
    for component in components:
        for digest in component.get("hashes", []):
            if digest["alg"] == "SHA-256":
                yield digest["content"]
        yield from file_hashes(component.get("components", []))


def main():
    bom_path, map_path, build = sys.argv[1:4]
    with open(bom_path, encoding="utf-8") as f:
        bom = json.load(f)
    faults = []
    if bom.get("specVersion") != "1.5":
        faults.append("specVersion is %r, not \"1.5\"" % bom.get("specVersion"))
    else:
        for error in sorted(validator_for("1.5").iter_errors(bom), key=lambda e: list(e.path)):
            faults.append("schema: %s at /%s" % (error.message, "/".join(str(p) for p in error.path)))
    listed = set(file_hashes(bom.get("components", [])))
    # The map's paths are relative to the build directory the linker ran in.
    build = os.path.realpath(build)
    with open(map_path, encoding="utf-8", errors="replace") as f:
        loaded = sorted({os.path.realpath(os.path.join(build, line[5:].strip())) for line in f
                         if line.startswith("LOAD ") and line.strip() != "LOAD linker stubs"})
    for path in loaded:
        if path.startswith(build + "/"):
            continue
        with open(path, "rb") as f:
            digest = hashlib.sha256(f.read()).hexdigest()
        if digest not in listed:
            faults.append("not in the bill of materials: %s (SHA-256 %s)" % (path, digest))
    for fault in faults:
        print(fault)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
