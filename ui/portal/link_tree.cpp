/*
 * Builds the link tree with a helper that shares nodes by parent and name and remembers the first
 * link for each id. Repeated passes let a child listed before its parent still be placed, as long
 * as its chain of parents resolves within three passes.
 */
#include "ui/portal/link_tree.hpp"

#include <map>
#include <unordered_map>
#include <utility>

namespace tunvex::portal {
namespace {

constexpr int passes = 3;

class tree_builder {
public:
    std::size_t node(std::optional<std::size_t> parent, const std::string& name)
    {
        // Reuses the node for an existing (parent, name) key; otherwise the new node's index is
        // the current node count.
        const auto [at, added] = node_index_.try_emplace({parent, name}, tree_.nodes.size());
        if (added)
            tree_.nodes.push_back({parent, name});
        return at->second;
    }

    // The node of the first link with that id.
    std::optional<std::size_t> node_of_id(std::int64_t id) const
    {
        const auto found = first_link_.find(id);
        if (found == first_link_.end())
            return std::nullopt;
        return tree_.links[found->second].node;
    }

    void add(std::size_t node, const MenuItem& item)
    {
        // try_emplace keeps the first link's index, so later items with the same id do not change
        // where their children are placed.
        first_link_.try_emplace(item.id, tree_.links.size());
        tree_.links.push_back({node, item.id, item.name, item.link, item.iconpath});
    }

    LinkTree take() { return std::move(tree_); }

private:
    // Lookups by key keep a large menu from taking quadratic time.
    LinkTree tree_;
    std::map<std::pair<std::optional<std::size_t>, std::string>, std::size_t> node_index_;
    std::unordered_map<std::int64_t, std::size_t> first_link_;
};

}  // namespace

LinkTree build_link_tree(const std::vector<MenuItem>& items)
{
    tree_builder builder;
    for (int pass = 0; pass < passes; ++pass) {
        for (const auto& item : items) {
            if (item.parid == 0) {
                if (pass == 0)
                    builder.add(builder.node(std::nullopt, item.name), item);
                continue;
            }
            const auto parent_node = builder.node_of_id(item.parid);
            // An item whose id is already linked is skipped, so a later pass does not add it
            // again.
            if (!parent_node || builder.node_of_id(item.id))
                continue;
            builder.add(builder.node(*parent_node, item.name), item);
        }
    }
    return builder.take();
}

}  // namespace tunvex::portal
