// Prints the page's constants (web/page_constants.h) as terser's global definitions,
// NAME=VALUE separated by commas, for scripts/build-web.sh to minify vyx-player.js with.
#include "web/page_constants.h"

#include <cstdio>

int main() {
    const char* separator = "";
    for (const vyx::web::PageConstant& constant : vyx::web::PAGE_CONSTANTS) {
        std::printf("%s%s=%d", separator, constant.name, int(constant.value));
        separator = ",";
    }
    std::printf("\n");
    return 0;
}
