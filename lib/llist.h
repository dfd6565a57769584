// A singly linked list of {next, data}; also the result type of list options of getopt32.
#pragma once

struct llist {
    llist *next;
    char *data;
};
using llist_t = llist;

// Appends a new node holding `data`.
void llist_add_to_end(llist **list, void *data);
// Removes the first node, frees it and returns its data; null for an empty list.
void *llist_pop(llist **list);
// Frees every node, and its data too when `free_data` is given.
void llist_free(llist *list, void (*free_data)(void *));
