// The link tree built from a menu in three passes over its elements, as plain
// data: the window turns the nodes into tree items.
#pragma once

#include "ui/portal/portal_json.hpp"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tunvex::portal {

struct TreeNode {
    std::optional<std::size_t> parent;  // index into nodes; none for a top-level node
    std::string name;                   // the node's text and its key among its siblings

    bool operator==(const TreeNode&) const = default;
};

// One menu element that made it into the tree.
struct PortalLink {
    std::size_t node = 0;  // index into nodes
    std::int64_t id = 0;
    std::string name;
    std::string link;  // empty for a folder
    std::string iconpath;

    bool operator==(const PortalLink&) const = default;
};

struct LinkTree {
    std::vector<TreeNode> nodes;  // a parent always comes before its children
    std::vector<PortalLink> links;
};

// Three passes over the items, each in order: top-level items in the first
// pass only; a child once its parent is in and its own id is not yet. Nodes
// with the same key under the same parent are shared. Items whose parent
// is not in after the third pass are left out.
LinkTree build_link_tree(const std::vector<MenuItem>& items);

}  // namespace tunvex::portal
