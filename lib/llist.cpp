// A singly linked list of {next, data}.
#include "lib/llist.h"

#include <cstdlib>

#include "lib/xfuncs.h"

// Keeps a list through the address of its head pointer, so appending to an empty list and popping
// the first node both update the caller's variable.
void llist_add_to_end(llist **list, void *data)
{
    while (*list)
        list = &(*list)->next;
    llist *node = static_cast<llist *>(xmalloc(sizeof(llist)));
    node->next = nullptr;
    node->data = static_cast<char *>(data);
    *list = node;
}

void *llist_pop(llist **list)
{
    llist *head = *list;
    if (!head)
        return nullptr;
    void *data = head->data;
    *list = head->next;
    std::free(head);
    return data;
}

void llist_free(llist *list, void (*free_data)(void *))
{
    while (list) {
        void *data = llist_pop(&list);
        // The node is already freed here; only its data remains to release.
        if (free_data)
            free_data(data);
    }
}
