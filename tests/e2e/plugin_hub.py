"""An unsigned Plugin Hub on this machine for the end-to-end runs, and a plugin installed from it.

The hub lists the demo hub's plugin (OLD_PLUGIN) and a second one (NEW_PLUGIN); `install_old_plugin`
puts OLD_PLUGIN in the user's plugin folder as an earlier install from the hub left it, a version
behind. The settings page then shows an Install button for NEW_PLUGIN, and for OLD_PLUGIN its
update, Remove and on/off switch. The launcher takes an unsigned hub only from a loopback address.
"""
import json
import shutil
import subprocess
import sys
from pathlib import Path

MAKE_HUB = Path(__file__).resolve().parents[2] / "tools" / "demo-services" / "make_hub.py"
HUB_PLUGINS = MAKE_HUB.parent / "hub-plugins"
OLD_PLUGIN, NEW_PLUGIN = "harbour-bell", "tide-clock"


def _named(folder, name, **changes):
    """Rewrites the plugin manifest in `folder` with `changes`, and the name `name` when given."""
    manifest_path = folder / "manifest.json"
    manifest = json.loads(manifest_path.read_text())
    manifest.update(changes)
    if name:
        manifest["name"] = name
    manifest_path.write_text(json.dumps(manifest, indent=2))


def make_plugin_hub(root, names=None):
    """The hub's folder, made under `root`; `names` maps a plugin's id to the name the hub gives it
    (else its own: "Harbour Bell", "Tide Clock")."""
    names = names or {}
    plugins = root / "hub-plugins"
    shutil.copytree(HUB_PLUGINS / OLD_PLUGIN, plugins / OLD_PLUGIN)
    _named(plugins / OLD_PLUGIN, names.get(OLD_PLUGIN))
    second = plugins / NEW_PLUGIN
    second.mkdir()
    (second / "main.js").write_text("kvo.log('the tide turns');\n")
    (second / "manifest.json").write_text(json.dumps({
        "id": NEW_PLUGIN, "name": names.get(NEW_PLUGIN, "Tide Clock"), "version": "1.2.0", "author": "Vessmark demo",
        "description": "Shows when the tide turns.", "main": "main.js", "permissions": []}, indent=2))
    subprocess.run([sys.executable, str(MAKE_HUB), "--out", str(root / "hub"), "--plugins", str(plugins)], check=True)
    return root / "hub"


def install_old_plugin(settings, name=None):
    """OLD_PLUGIN in the plugin folder of the settings folder `settings`, one version behind the hub,
    under the name `name` when given."""
    folder = settings / "plugins" / OLD_PLUGIN
    shutil.copytree(HUB_PLUGINS / OLD_PLUGIN, folder)
    _named(folder, name, version="0.9.0")
    (folder / ".hub").write_text("http://127.0.0.1/plugins/hub/index.json")
