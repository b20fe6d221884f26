#!/usr/bin/env python3
"""Makes the demo Plugin Hub that vessmark-demo-services serves with --plugin-hub DIR.

    make_hub.py --out DIR [--plugins DIR] [--secret-key PATH]

Every folder of --plugins (default: hub-plugins beside this script) is one plugin: its
manifest.json gives the index entry's id, name, version, author, description and permissions, and
its files are listed with their size and SHA-256 digest. DIR receives index.json and the files at
{id}/{version}/{path}, where the launcher resolves them against the index's address.

With --secret-key (a minisign secret key without a password, such as the one the build makes for
the end-to-end tests; never a key kept in the repository) DIR also receives index.json.sig, the
base64 form of the index's minisign signature. Without it the index is unsigned, which the launcher
accepts only from a loopback address.
"""
import argparse
import base64
import hashlib
import json
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path


def plugin_entry(folder):
    manifest = json.loads((folder / "manifest.json").read_text())
    files = []
    for path in sorted(p for p in folder.rglob("*") if p.is_file()):
        data = path.read_bytes()
        files.append({"path": path.relative_to(folder).as_posix(), "size": len(data),
                      "sha256": hashlib.sha256(data).hexdigest()})
    return {"id": manifest["id"], "name": manifest["name"], "version": manifest["version"],
            "author": manifest.get("author", ""), "description": manifest.get("description", ""),
            "permissions": manifest.get("permissions", []), "files": files}


def sign(secret_key, index):
    with tempfile.TemporaryDirectory() as scratch:
        signature = Path(scratch) / "index.json.minisig"
        subprocess.run(["minisign", "-S", "-s", str(secret_key), "-m", str(index), "-x", str(signature),
                        "-t", "demo Plugin Hub index"], check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        return base64.b64encode(signature.read_bytes())


def main():
    parser = argparse.ArgumentParser(description="Makes the demo Plugin Hub.")
    parser.add_argument("--out", required=True, type=Path)
    parser.add_argument("--plugins", type=Path, default=Path(__file__).resolve().parent / "hub-plugins")
    parser.add_argument("--secret-key", type=Path)
    args = parser.parse_args()

    entries = []
    for folder in sorted(p for p in args.plugins.iterdir() if p.is_dir()):
        entry = plugin_entry(folder)
        shutil.copytree(folder, args.out / entry["id"] / entry["version"], dirs_exist_ok=True)
        entries.append(entry)
    args.out.mkdir(parents=True, exist_ok=True)
    index = args.out / "index.json"
    index.write_text(json.dumps({"plugins": entries}, indent=2) + "\n")
    signature = args.out / "index.json.sig"
    if args.secret_key:
        signature.write_bytes(sign(args.secret_key, index))
    else:
        signature.unlink(missing_ok=True)
    print(f"make_hub: {len(entries)} plugin(s) in {args.out}" + ("" if args.secret_key else " (unsigned)"),
          file=sys.stderr)


if __name__ == "__main__":
    main()
