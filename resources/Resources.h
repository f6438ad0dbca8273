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

// Exact, case-sensitive; nullptr when there is none. The compiled-in table first, then the added
// ones in order.
const Resource* findResource(std::string_view name);
std::span<const Resource> allResources();
// Main thread. Makes more resources findable (pages of tests); the table must outlive its use.
void addResourceTable(std::span<const Resource> table);

}  // namespace resources
