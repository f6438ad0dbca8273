#pragma once
// The pages, scripts, styles and images compiled into the program, addressed by "TYPE/name"
// ("HTML/errorbox.html", "CSS/popover.css").

#include <cstddef>
#include <span>
#include <string_view>

namespace resources {

struct Resource {
    const char* name;
    const unsigned char* data;
    std::size_t size;

    std::string_view text() const { return {reinterpret_cast<const char*>(data), size}; }
};

// Exact, case-sensitive; nullptr when there is none.
const Resource* findResource(std::string_view name);
std::span<const Resource> allResources();

}  // namespace resources
