// The web build's kernel: the page has one thread, and the module runs only inside a player's
// step, on that player's clock. The tick count is the time the step was called with; a sleep
// (a sound write waiting for a slot of the wave output) moves it on, and the player then waits
// in the page until the page's clock has caught up. No thread is ever started.
#include "web/page_kernel.h"

namespace vyx::platform {

Kernel& processKernel() { return web::pageKernel(); }

}  // namespace vyx::platform

namespace vyx::web {

PageKernel& pageKernel() {
    static PageKernel kernel;
    return kernel;
}

}  // namespace vyx::web
