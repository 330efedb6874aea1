/*
 * Tests build_link_tree, which turns a flat menu of id and parent-id items into a list of links
 * and a list of tree nodes. Items whose parent comes later in the menu are placed over repeated
 * passes, at most three. Same-named items under one parent share a node, a repeated id is taken
 * once, and items whose parent is unknown or is themselves are dropped.
 */
#include "ui/portal/link_tree.hpp"

#include <gtest/gtest.h>

namespace tunvex::portal {
namespace {

// Builds a menu item with an empty icon path; a parid of 0 makes it top level.
MenuItem item(std::int64_t id, std::int64_t parid, std::string name, std::string link = "")
{
    return {id, parid, std::move(name), std::move(link), ""};
}

std::vector<std::string> names(const LinkTree& tree)
{
    std::vector<std::string> out;
    for (const auto& link : tree.links)
        out.push_back(link.name);
    return out;
}

TEST(LinkTree, ChildrenBeforeTheirParentsNeedUpToThreePasses)
{
    // a in pass 1, b in pass 2, c in pass 3; d would need a fourth.
    const std::vector<MenuItem> menu = {item(4, 3, "d"), item(3, 2, "c"), item(2, 1, "b"), item(1, 0, "a")};
    const auto tree = build_link_tree(menu);
    EXPECT_EQ(names(tree), (std::vector<std::string>{"a", "b", "c"}));
    ASSERT_EQ(tree.nodes.size(), 3u);
    // A node without a parent is top level; c's parent is node index 1, the node of b.
    EXPECT_EQ(tree.nodes[0], (TreeNode{std::nullopt, "a"}));
    EXPECT_EQ(tree.nodes[2], (TreeNode{1, "c"}));
}

TEST(LinkTree, SameNameSharesANodeAndSameIdIsTakenOnce)
{
    const std::vector<MenuItem> menu = {item(1, 0, "top"), item(2, 0, "top"), item(3, 1, "x", "http://a/"),
                                        item(4, 1, "x", "http://b/"), item(3, 1, "again")};
    const auto tree = build_link_tree(menu);
    ASSERT_EQ(tree.nodes.size(), 2u);
    // Both "top" items and both "x" items are kept as links, while "again" with the already-taken
    // id 3 is not.
    EXPECT_EQ(names(tree), (std::vector<std::string>{"top", "top", "x", "x"}));
    // The two "x" links share one node although their addresses differ.
    EXPECT_EQ(tree.links[2].node, tree.links[3].node);
    EXPECT_EQ(tree.links[0].node, tree.links[1].node);
}

TEST(LinkTree, OrphansAndSelfParentsAreLeftOut)
{
    // 9 names no item and 2 names itself, so only the root is built.
    const auto tree = build_link_tree({item(1, 9, "orphan"), item(2, 2, "self"), item(3, 0, "root")});
    EXPECT_EQ(names(tree), (std::vector<std::string>{"root"}));
}

TEST(LinkTree, LargeMenuBuildsQuickly)
{
    std::vector<MenuItem> menu;
    // 50000 items all hang under item 1, so the tree is wide and flat.
    for (int i = 1; i <= 50000; ++i)
        menu.push_back(item(i, i == 1 ? 0 : 1, "n" + std::to_string(i)));
    EXPECT_EQ(build_link_tree(menu).links.size(), 50000u);
}

}  // namespace
}  // namespace tunvex::portal
