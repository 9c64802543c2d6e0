// Service page sections that other subsystems register, in the order added.
#include "pages/pages_internal.h"

namespace {

Node& section_list() {
    static Node* head = new Node; // never destroyed: sections may outlive static destruction
    return *head;
}

} // namespace

bool page_section_add(PageSection* section) {
    return Node::append(&section_list(), section);
}

void page_sections_clear() {
    section_list().clear();
}

void page_sections_into(TextOut& out, int number) {
    Node& head = section_list();
    for (Node* n = head.next; n != &head; n = n->next) {
        PageSection* section = static_cast<PageSection*>(n);
        if (section->number != number || !section->build) continue;
        out.fill(section->capacity,
                 [section](char* end, size_t room) { section->build(end, room); });
    }
}
