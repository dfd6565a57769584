// A small singly linked list of untyped pointers.
#include "list.h"

#include <cstdlib>

// Nodes belong to the list, their data to the caller; adding and deleting both walk the links
// themselves, so the head needs no special case.
int wharfd_list_add(wharfd_list **list, void *data)
{
    auto *node = static_cast<wharfd_list *>(malloc(sizeof(wharfd_list)));
    if (!node)
        return -1;
    node->data = data;
    node->next = nullptr;
    wharfd_list **link = list;
    while (*link)
        link = &(*link)->next;
    *link = node;
    return 0;
}

int wharfd_list_count(const wharfd_list *list)
{
    int n = 0;
    for (; list; list = list->next)
        n++;
    return n;
}

void *wharfd_list_get(const wharfd_list *list, int index)
{
    if (index < 0)
        return nullptr;
    for (; list; list = list->next, index--)
        if (index == 0)
            return list->data;
    return nullptr;
}

void wharfd_list_del(wharfd_list **list, int index)
{
    // A negative index would skip the loop below and delete the first node.
    if (index < 0)
        return;
    wharfd_list **link = list;
    // For index 2, link ends at the second node's next field; for 0 it stays the caller's head
    // pointer.
    while (*link && index > 0) {
        link = &(*link)->next;
        index--;
    }
    wharfd_list *node = *link;
    if (!node)
        return;
    *link = node->next;
    free(node);
}
