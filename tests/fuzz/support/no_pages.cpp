// The fuzz build's stand-in for the embedded pages, which it does not build: no page files and
// no program icon. Nothing that a fuzz target calls serves the program's own pages.
#include "context/embedded_assets.hpp"
#include "context/window_icon.hpp"

namespace vessmark {

AssetSet embedded_asset_set() { return AssetSet({}, {}); }

ProgramIcon program_icon() { return ProgramIcon{}; }

}  // namespace vessmark
