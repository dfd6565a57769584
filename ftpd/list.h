// A small singly linked list of untyped pointers (the listener's children and the like).
#ifndef WHARFD_LIST_H
#define WHARFD_LIST_H

struct wharfd_list {
    void *data;
    wharfd_list *next;
};

// The list is the pointer to its first node; null when empty.
// Append data at the end; 0, or -1 when no node could be allocated.
int wharfd_list_add(wharfd_list **list, void *data);
// Number of nodes.
int wharfd_list_count(const wharfd_list *list);
// Data of the node at index (from 0), or null when the list is shorter.
void *wharfd_list_get(const wharfd_list *list, int index);
// Unlink and free the node at index (not its data); nothing when there is none.
void wharfd_list_del(wharfd_list **list, int index);

#endif
