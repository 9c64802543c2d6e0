/*
 * Checks the ring of nodes behind the kernel's lists: appending, unlinking, refusing a second
 * link, and the two ways to empty a head. A list is a head node whose next pointers lead through
 * the members and back to it, and walk follows them to compare the order.
 */
#include <gtest/gtest.h>

#include "kernel/kernel.h"

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::vector<Node*> walk(Node& head) {
    std::vector<Node*> nodes;
    for (Node* n = head.next; n != &head; n = n->next)
        nodes.push_back(n);
    return nodes;
}

TEST(Node, AppendKeepsOrderAndUnlinkJoinsNeighbours) {
    Node head;
    head.init_head();
    Node a, b, c;
    EXPECT_TRUE(Node::append(&head, &a));
    EXPECT_TRUE(Node::append(&head, &b));
    EXPECT_TRUE(Node::append(&head, &c));
    EXPECT_EQ(walk(head), (std::vector<Node*>{&a, &b, &c}));
    // A linked node keeps its own address here and an unlinked one 0; the head stays at 0 even
    // with members.
    EXPECT_EQ(b.linked, reinterpret_cast<intptr_t>(&b));
    EXPECT_EQ(head.linked, 0);

    b.unlink();
    EXPECT_EQ(b.linked, 0);
    EXPECT_EQ(walk(head), (std::vector<Node*>{&a, &c}));
    b.unlink(); // not linked: nothing happens
    EXPECT_EQ(walk(head), (std::vector<Node*>{&a, &c}));
}

TEST(Node, LinkingALinkedNodeIsRefusedWithTheMessage) {
    Node head;
    head.init_head();
    Node a;
    Node::append(&head, &a);
    Node other;
    other.init_head();

    testing::internal::CaptureStderr();
    // Both neighbours are given as other, which must stay empty: the refusal comes before any
    // pointer is changed.
    EXPECT_FALSE(a.link(&other, &other));
    std::string err = testing::internal::GetCapturedStderr();

    char expected[256];
    snprintf(expected, sizeof expected,
             "Node::link()%p: %p,%p,%p (%p,%p,%p) already linked (_Kernel_)\n",
             static_cast<void*>(&a), static_cast<void*>(&head), static_cast<void*>(&head),
             static_cast<void*>(&a), static_cast<void*>(&other), static_cast<void*>(&a),
             static_cast<void*>(&other));
    EXPECT_EQ(err, expected);
    EXPECT_EQ(walk(head), (std::vector<Node*>{&a})); // still where it was
    EXPECT_TRUE(other.empty());
}

TEST(Node, DestructorUnlinksAndDestroyListEmptiesTheHead) {
    // Declared first and so destroyed last: a is linked again when the test ends, and its
    // destructor needs a live head to unlink from.
    Node head;
    head.init_head();
    Node a, c;
    Node::append(&head, &a);
    {
        // Sits between a and c when its scope ends, so its destructor has to join the two.
        Node b;
        Node::append(&head, &b);
        Node::append(&head, &c);
    }
    EXPECT_EQ(walk(head), (std::vector<Node*>{&a, &c}));
    head.destroy_list();
    EXPECT_TRUE(head.empty());
    EXPECT_EQ(a.linked, 0);
    EXPECT_EQ(c.linked, 0);
    EXPECT_TRUE(Node::append(&head, &a)); // relinking after the teardown works
}

TEST(Node, ClearUnlinksEveryNodeAndKeepsTheHeadUsable) {
    // No init_head call here: a head takes nodes as its constructor leaves it.
    Node head;
    Node a, b;
    Node::append(&head, &a);
    Node::append(&head, &b);
    head.clear();
    EXPECT_TRUE(head.empty());
    EXPECT_EQ(a.linked, 0);
    EXPECT_EQ(b.linked, 0);
    EXPECT_TRUE(Node::append(&head, &b));
    EXPECT_EQ(walk(head), (std::vector<Node*>{&b}));
}

} // namespace
