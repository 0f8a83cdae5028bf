"""Checks every JSON document of the end-to-end cases that run the tool with
--json: the case's expected.stdout (and its .windows variant) and, where the
cases have run, what each build wrote. Each must be one JSON document, UTF-8,
valid against the schema that ships with the package, and hold what the
schema cannot say: the status of expected.status, one file object per input
that the groups name, and paths in the groups that are those of the files.

usage: check_json.py SCHEMA CASES_DIR SCRATCH_DIR CASE...
SCRATCH_DIR holds the outputs of the runs as linux/<case>.stdout and
windows/<case>.stdout (cli_runner writes them there).
"""
import json
import os
import sys

import jsonschema


def fail(where, what):
    print(f"{where}: {what}", file=sys.stderr)
    return 1


def check_document(validator, where, data, expected_status):
    try:
        doc = json.loads(data.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        return fail(where, f"not one UTF-8 JSON document: {e}")
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.absolute_path))
    if errors:
        for e in errors[:5]:
            fail(where, f"against the schema, at {list(e.absolute_path)}: {e.message}")
        return 1
    if expected_status is not None and doc["status"] != expected_status:
        return fail(where, f"status {doc['status']}, expected.status says {expected_status}")
    files = doc["files"]
    for g in doc["groups"]:
        for v in g["versions"]:
            if len(v["files"]) != len(v["paths"]):
                return fail(where, f"group {g['group']}: files and paths of {v['sw_version']} differ in number")
            for index, path in zip(v["files"], v["paths"]):
                if index >= len(files) or files[index]["path"] != path:
                    return fail(where, f"group {g['group']}: file {index} is not {path!r}")
                if not any(b["sw_version"] == v["sw_version"] for b in files[index].get("blocks", [])):
                    return fail(where, f"group {g['group']}: {path!r} has no block of {v['sw_version']}")
    return 0


def main():
    schema_path, cases_dir, scratch = sys.argv[1:4]
    with open(schema_path, encoding="utf-8") as f:
        schema = json.load(f)
    validator_class = jsonschema.validators.validator_for(schema)
    validator_class.check_schema(schema)
    validator = validator_class(schema)
    failures = checked = 0
    for case in sys.argv[4:]:
        case_dir = os.path.join(cases_dir, case)
        outputs = []
        for platform, suffix in (("linux", ""), ("windows", ".windows")):
            expected = os.path.join(case_dir, "expected.stdout" + suffix)
            if os.path.exists(expected):
                outputs.append((expected, expected, suffix))
            ran = os.path.join(scratch, platform, case + ".stdout")
            if os.path.exists(ran):
                outputs.append((ran, f"{platform} run of {case}", suffix))
        if not outputs:
            failures += fail(case, "no output to check")
        for path, where, suffix in outputs:
            status_path = os.path.join(case_dir, "expected.status" + suffix)
            if not os.path.exists(status_path):
                status_path = os.path.join(case_dir, "expected.status")
            with open(status_path, encoding="ascii") as f:
                status = int(f.read().strip())
            with open(path, "rb") as f:
                data = f.read()
            failures += check_document(validator, where, data, status)
            checked += 1
    print(f"checked {checked} documents of {len(sys.argv) - 4} cases, {failures} failed")
    return 1 if failures or checked == 0 else 0


if __name__ == "__main__":
    sys.exit(main())
