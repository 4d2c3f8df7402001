// The network page's files, embedded into the program when it is built
// (generated from tools/web/ and the plotting library's npm package).
#pragma once

#include <cstddef>
#include <string_view>

namespace cli::serve {

struct PageAsset {
    const char *path;          // "/app.js"
    const char *content_type;  // "text/javascript; charset=utf-8"
    const unsigned char *data;
    size_t size;
};

// The file served at `path`, or null.
const PageAsset *FindPageAsset(std::string_view path);
// Whether the plotting library was bundled (npm was there at build time).
bool PlotLibraryBundled();

} // namespace cli::serve
