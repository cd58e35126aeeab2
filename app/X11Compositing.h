#pragma once

namespace pixolet {

// Whether Qt draws through X and a compositing manager blends its windows
// (XWayland's compositor always does; a plain X server may run none): only
// then are see-through pixels seen through.
bool X11CompositorRuns();

}  // namespace pixolet
