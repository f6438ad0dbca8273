#include "resources/Resources.h"

namespace resources {

// Written by the resource compiler; the table ends with one empty row.
extern const Resource kResourceTable[];
extern const std::size_t kResourceCount;

std::span<const Resource> allResources() { return {kResourceTable, kResourceCount}; }

const Resource* findResource(std::string_view name) {
    for (const Resource& resource : allResources()) {
        if (name == resource.name) return &resource;
    }
    return nullptr;
}

}  // namespace resources
