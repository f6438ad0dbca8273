/*
 * Finds a compiled-in resource by exact name: the resource compiler's table is searched first,
 * then each table registered through addResourceTable in the order added, and the first match
 * wins.
 */
#include "resources/Resources.h"

#include <vector>

namespace resources {

// Written by the resource compiler; the table ends with one empty row.
extern const Resource kResourceTable[];
extern const std::size_t kResourceCount;

std::span<const Resource> allResources() { return {kResourceTable, kResourceCount}; }

namespace {
// Function-local static, so the list exists before any registration; it has no lock.
std::vector<std::span<const Resource>>& addedTables() {
    static std::vector<std::span<const Resource>> tables;
    return tables;
}
const Resource* findIn(std::span<const Resource> table, std::string_view name) {
    for (const Resource& resource : table) {
        // Rows without a name, such as the table's empty end row, never match.
        if (resource.name && name == resource.name) return &resource;
    }
    return nullptr;
}
}  // namespace

void addResourceTable(std::span<const Resource> table) { addedTables().push_back(table); }

const Resource* findResource(std::string_view name) {
    // The compiled-in table is searched first, so an added table cannot replace a compiled-in
    // name.
    if (const Resource* found = findIn(allResources(), name)) return found;
    for (const auto& table : addedTables()) {
        if (const Resource* found = findIn(table, name)) return found;
    }
    return nullptr;
}

}  // namespace resources
